#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "support/net.hpp"
#include "support/pending_completion.hpp"

namespace varnolink {

// An asynchronous mutex for coroutines: waiters are served in arrival order and resumed on
// their own executor. Cancelling a waiting lock() (through the awaitable's cancellation slot)
// completes it with net::error::operation_aborted and leaves the lock untouched.
//
// Thread safety: every member may be called from any thread or strand at once; a Guard may be
// released on any thread.
class AsyncMutex {
    struct State;

public:
    // Holds the lock until destroyed, moved from or released. Move-only.
    class Guard {
    public:
        Guard() = default;
        Guard(Guard&& other) noexcept : state_(std::move(other.state_)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                unlock();
                state_ = std::move(other.state_);
            }
            return *this;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { unlock(); }

        bool owns_lock() const noexcept { return state_ != nullptr; }

        void unlock() {
            if (auto state = std::move(state_)) state->unlock();
        }

    private:
        friend class AsyncMutex;
        friend struct AsyncMutex::State;
        explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    AsyncMutex() : state_(std::make_shared<State>()) {}
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    // Waits until the lock is free and every earlier waiter has had it.
    net::awaitable<Guard> lock() {
        if (state_->try_lock()) co_return Guard(state_);
        // g++ 12 destroys a capturing temporary inside a co_await expression twice, so
        // the wait is built first and awaited on its own.
        auto wait = net::async_initiate<decltype(net::use_awaitable),
                                        void(boost::system::error_code, Guard)>(
            [state = state_](auto handler) { state->enqueue(state, std::move(handler)); },
            net::use_awaitable);
        co_return co_await std::move(wait);
    }

    // Takes the lock only if it is free and nobody waits for it.
    std::optional<Guard> try_lock() {
        if (state_->try_lock()) return Guard(state_);
        return std::nullopt;
    }

private:
    struct State : std::enable_shared_from_this<State> {
        using Completion = PendingCompletion<boost::system::error_code, Guard>;
        struct Waiter {
            std::uint64_t id;
            Completion completion;
        };

        std::mutex mutex;
        bool locked = false;
        std::uint64_t next_id = 0;
        std::deque<Waiter> waiters;

        bool try_lock() {
            std::lock_guard lk(mutex);
            if (locked || !waiters.empty()) return false;
            locked = true;
            return true;
        }

        template <class Handler>
        void enqueue(const std::shared_ptr<State>& self, Handler handler) {
            std::unique_lock lk(mutex);
            if (!locked && waiters.empty()) {
                locked = true;
                lk.unlock();
                Completion(std::move(handler)).post({}, Guard(self));
                return;
            }
            const auto id = next_id++;
            connect_cancellation(handler, self, id);
            waiters.push_back({id, Completion(std::move(handler))});
        }

        // Ownership passes straight to the first waiter, so nobody can barge in between.
        void unlock() {
            std::unique_lock lk(mutex);
            if (waiters.empty()) {
                locked = false;
                return;
            }
            auto next = std::move(waiters.front().completion);
            waiters.pop_front();
            lk.unlock();
            std::move(next).post({}, Guard(shared_from_this()));
        }

        void cancel_waiter(std::uint64_t id) {
            std::unique_lock lk(mutex);
            for (auto it = waiters.begin(); it != waiters.end(); ++it) {
                if (it->id != id) continue;
                auto cancelled = std::move(it->completion);
                waiters.erase(it);
                lk.unlock();
                std::move(cancelled).post(net::error::operation_aborted, Guard());
                return;
            }
        }
    };

    std::shared_ptr<State> state_;
};

}  // namespace varnolink
