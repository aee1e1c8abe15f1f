#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "support/async_wait.hpp"
#include "support/net.hpp"
#include "support/pending_completion.hpp"
#include "support/unexpected_failure.hpp"

namespace varnolink {

// Waits for tasks started with co_spawn, without the cancellation that parallel groups bring
// along (a connected cancellation slot would send every queue wait of the tasks down the slow
// path): each task's completion handler holds a ticket, and the waiter resumes once every
// ticket is gone, that is once every handler has run (or been destroyed unrun). A counter and
// one parked completion: this sits in every forwarded stream, so it stays small.
//
// Thread safety: completion() and wait() on one strand; the handlers may run anywhere. The
// wait is not cancellable: the joined tasks end on their own.
class TaskJoin {
public:
    TaskJoin() : state_(std::make_shared<State>()) {}

    // A completion handler for co_spawn. The tasks joined here handle every outcome they
    // expect themselves; an exception that still escapes one is a bug and is reported as a
    // failure of `what`.
    auto completion(const char* what) {
        return [ticket = Ticket(state_), what](const std::exception_ptr& error) {
            static_cast<void>(ticket);
            if (error) report_unexpected_failure(what, error);
        };
    }

    // Returns once every task given a completion() has ended. Call once.
    net::awaitable<void> wait() {
        auto wait = suspend_for<bool>([state = state_](auto handler) {
            std::unique_lock lk(state->mutex);
            if (state->running == 0) {
                lk.unlock();
                PendingCompletion<boost::system::error_code, bool>(std::move(handler))
                    .post({}, true);
                return;
            }
            state->waiter = PendingCompletion<boost::system::error_code, bool>(std::move(handler));
        });
        co_await std::move(wait);
    }

private:
    struct State {
        std::mutex mutex;
        std::size_t running = 0;
        PendingCompletion<boost::system::error_code, bool> waiter;
    };

    // Counts one running task from its creation to its destruction. Move-only.
    class Ticket {
    public:
        explicit Ticket(std::shared_ptr<State> state) : state_(std::move(state)) {
            const std::lock_guard lk(state_->mutex);
            ++state_->running;
        }
        Ticket(Ticket&& other) noexcept = default;
        Ticket& operator=(Ticket&&) = delete;
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        ~Ticket() {
            if (!state_) return;
            PendingCompletion<boost::system::error_code, bool> waiter;
            {
                const std::lock_guard lk(state_->mutex);
                if (--state_->running == 0) waiter = std::move(state_->waiter);
            }
            if (waiter) std::move(waiter).post({}, true);
        }

    private:
        std::shared_ptr<State> state_;
    };

    std::shared_ptr<State> state_;
};

}  // namespace varnolink
