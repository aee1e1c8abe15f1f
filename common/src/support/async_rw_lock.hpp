#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "support/async_wait.hpp"
#include "support/net.hpp"
#include "support/pending_completion.hpp"

namespace varnolink {

// A fair asynchronous read-write lock for coroutines. Waiters are served strictly in arrival
// order: a waiting writer holds back every reader that arrives after it, so a stream of
// readers can never starve a writer; consecutive readers at the head are admitted together.
// Cancelling a waiting lock (through the awaitable's cancellation slot, or the `stop` slot
// when one is given) completes it with net::error::operation_aborted; a cancelled waiter
// never ends up holding the lock.
//
// Thread safety: every member may be called from any thread or strand at once; guards may be
// released on any thread.
class AsyncRwLock {
    struct State;

    enum class Mode { Shared, Exclusive };

    template <Mode M>
    class BasicGuard {
    public:
        BasicGuard() = default;
        BasicGuard(BasicGuard&& other) noexcept : state_(std::move(other.state_)) {}
        BasicGuard& operator=(BasicGuard&& other) noexcept {
            if (this != &other) {
                unlock();
                state_ = std::move(other.state_);
            }
            return *this;
        }
        BasicGuard(const BasicGuard&) = delete;
        BasicGuard& operator=(const BasicGuard&) = delete;
        ~BasicGuard() { unlock(); }

        bool owns_lock() const noexcept { return state_ != nullptr; }

        void unlock() {
            if (auto state = std::move(state_)) state->release(M);
        }

    private:
        friend class AsyncRwLock;
        friend struct AsyncRwLock::State;
        explicit BasicGuard(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

public:
    using ReadGuard = BasicGuard<Mode::Shared>;
    using WriteGuard = BasicGuard<Mode::Exclusive>;

    AsyncRwLock() : state_(std::make_shared<State>()) {}
    AsyncRwLock(const AsyncRwLock&) = delete;
    AsyncRwLock& operator=(const AsyncRwLock&) = delete;

    // Shared access: waits while a writer holds the lock or any earlier waiter is queued.
    net::awaitable<ReadGuard> lock_shared(net::cancellation_slot stop = {}) {
        return acquire<Mode::Shared>(stop);
    }

    // Exclusive access: waits until every earlier holder and waiter is done.
    net::awaitable<WriteGuard> lock(net::cancellation_slot stop = {}) {
        return acquire<Mode::Exclusive>(stop);
    }

private:
    template <Mode M>
    net::awaitable<BasicGuard<M>> acquire(net::cancellation_slot stop) {
        if (state_->try_acquire(M)) co_return BasicGuard<M>(state_);
        auto wait = suspend_for<BasicGuard<M>>(stop, [state = state_](auto handler) {
            state->template enqueue<M>(state, std::move(handler));
        });
        co_return co_await std::move(wait);
    }

    struct State : std::enable_shared_from_this<State> {
        using ReaderCompletion = PendingCompletion<boost::system::error_code, ReadGuard>;
        using WriterCompletion = PendingCompletion<boost::system::error_code, WriteGuard>;
        struct Waiter {
            std::uint64_t id;
            Mode mode;
            ReaderCompletion reader;
            WriterCompletion writer;
        };
        // Waiters admitted under the mutex, resumed after it is dropped.
        struct Admitted {
            std::deque<ReaderCompletion> readers;
            WriterCompletion writer;
        };

        std::mutex mutex;
        std::size_t readers = 0;
        bool writer = false;
        std::uint64_t next_id = 0;
        std::deque<Waiter> waiters;

        bool can_admit(Mode mode) const {
            return mode == Mode::Shared ? !writer : !writer && readers == 0;
        }

        void take(Mode mode) {
            if (mode == Mode::Shared) {
                ++readers;
            } else {
                writer = true;
            }
        }

        bool try_acquire(Mode mode) {
            std::lock_guard lk(mutex);
            if (!waiters.empty() || !can_admit(mode)) return false;
            take(mode);
            return true;
        }

        template <Mode M, class Handler>
        void enqueue(const std::shared_ptr<State>& self, Handler handler) {
            using Completion = PendingCompletion<boost::system::error_code, BasicGuard<M>>;
            std::unique_lock lk(mutex);
            if (waiters.empty() && can_admit(M)) {
                take(M);
                lk.unlock();
                Completion(std::move(handler)).post({}, BasicGuard<M>(self));
                return;
            }
            const auto id = next_id++;
            connect_cancellation(handler, self, id);
            Waiter waiter{id, M, {}, {}};
            if constexpr (M == Mode::Shared) {
                waiter.reader = Completion(std::move(handler));
            } else {
                waiter.writer = Completion(std::move(handler));
            }
            waiters.push_back(std::move(waiter));
        }

        // Admits waiters from the head of the queue for as long as they fit. Called with the
        // mutex held.
        Admitted admit_from_head() {
            Admitted admitted;
            while (!waiters.empty() && can_admit(waiters.front().mode)) {
                auto& head = waiters.front();
                take(head.mode);
                if (head.mode == Mode::Shared) {
                    admitted.readers.push_back(std::move(head.reader));
                    waiters.pop_front();
                } else {
                    admitted.writer = std::move(head.writer);
                    waiters.pop_front();
                    break;
                }
            }
            return admitted;
        }

        void resume(Admitted admitted) {
            for (auto& reader : admitted.readers) {
                std::move(reader).post({}, ReadGuard(shared_from_this()));
            }
            if (admitted.writer)
                std::move(admitted.writer).post({}, WriteGuard(shared_from_this()));
        }

        void release(Mode mode) {
            std::unique_lock lk(mutex);
            if (mode == Mode::Shared) {
                --readers;
            } else {
                writer = false;
            }
            auto admitted = admit_from_head();
            lk.unlock();
            resume(std::move(admitted));
        }

        // A cancelled writer at the head may have been all that held back the readers behind
        // it, so the head is re-examined after the removal.
        void cancel_waiter(std::uint64_t id) {
            std::unique_lock lk(mutex);
            for (auto it = waiters.begin(); it != waiters.end(); ++it) {
                if (it->id != id) continue;
                auto cancelled = std::move(*it);
                waiters.erase(it);
                auto admitted = admit_from_head();
                lk.unlock();
                if (cancelled.mode == Mode::Shared) {
                    std::move(cancelled.reader).post(net::error::operation_aborted, ReadGuard());
                } else {
                    std::move(cancelled.writer).post(net::error::operation_aborted, WriteGuard());
                }
                resume(std::move(admitted));
                return;
            }
        }
    };

    std::shared_ptr<State> state_;
};

}  // namespace varnolink
