#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "support/net.hpp"
#include "support/pending_completion.hpp"

namespace devrelay {

// A bounded multi-producer queue whose single consumer takes everything queued
// at once, so a writer can turn many queued items into one system call.
// Producers wait (in arrival order) while it is full: that is the back-pressure.
//
// close() ends it gracefully: no more items are taken, queued ones are still
// delivered. abort() ends it now: queued items are dropped and every waiter wakes.
//
// Thread safety: push/pop/close/abort may be called from any thread; waiters
// resume on their own executor. Hold it by shared_ptr, and keep it alive for
// the whole of every push() and pop() (a waiter refers to it by address).
template <class T>
class BatchQueue {
public:
    explicit BatchQueue(std::size_t capacity) : capacity_(capacity) {}

    static std::shared_ptr<BatchQueue> create(std::size_t capacity) {
        return std::make_shared<BatchQueue>(capacity);
    }

    // Queues the value; false (value dropped) once the queue is closed or aborted.
    net::awaitable<bool> push(T value) {
        {
            std::unique_lock lock(mutex_);
            if (ended_) co_return false;
            if (items_.size() < capacity_ && blocked_.empty()) {
                items_.push_back(std::move(value));
                auto consumer = std::move(consumer_);
                lock.unlock();
                if (consumer) std::move(consumer).post({}, true);
                co_return true;
            }
        }
        // The value waits in this frame and the initiation captures raw pointers
        // only: g++ 12 destroys an owning capture of a temporary inside a
        // co_await expression twice.
        T* waiting = &value;
        co_return co_await net::async_initiate<decltype(net::use_awaitable),
                                               void(boost::system::error_code, bool)>(
            [this, waiting](auto handler) {
                start_push(std::move(*waiting), PushCompletion(std::move(handler)));
            },
            net::use_awaitable);
    }

    // Moves up to `max` items into `out`, waiting while none is queued. False
    // once nothing more will come (closed and drained, or aborted).
    net::awaitable<bool> pop(std::vector<T>& out, std::size_t max) {
        for (;;) {
            std::vector<PushCompletion> admitted;
            bool took = false;
            {
                std::lock_guard lock(mutex_);
                if (aborted_) co_return false;
                took = take(out, max, admitted);
                if (!took && ended_) co_return false;
            }
            for (auto& a : admitted) std::move(a).post({}, true);
            if (took) co_return true;
            co_await net::async_initiate<decltype(net::use_awaitable),
                                         void(boost::system::error_code, bool)>(
                [this](auto handler) { start_pop(WakeCompletion(std::move(handler))); },
                net::use_awaitable);
        }
    }

    void close() { end(false); }
    void abort() { end(true); }

private:
    using PushCompletion = varnolink::PendingCompletion<boost::system::error_code, bool>;
    using WakeCompletion = varnolink::PendingCompletion<boost::system::error_code, bool>;
    struct BlockedPush {
        T value;
        PushCompletion completion;
    };

    void start_push(T value, PushCompletion completion) {
        std::unique_lock lock(mutex_);
        if (ended_) {
            lock.unlock();
            std::move(completion).post({}, false);
            return;
        }
        if (items_.size() < capacity_ && blocked_.empty()) {
            items_.push_back(std::move(value));
            auto consumer = std::move(consumer_);
            lock.unlock();
            if (consumer) std::move(consumer).post({}, true);
            std::move(completion).post({}, true);
            return;
        }
        blocked_.push_back({std::move(value), std::move(completion)});
    }

    void start_pop(WakeCompletion completion) {
        std::unique_lock lock(mutex_);
        if (!items_.empty() || ended_) {
            lock.unlock();
            std::move(completion).post({}, true);
            return;
        }
        consumer_ = std::move(completion);
    }

    // With the mutex held: takes items and lets blocked producers fill the room.
    bool take(std::vector<T>& out, std::size_t max, std::vector<PushCompletion>& admitted) {
        if (items_.empty()) return false;
        while (!items_.empty() && max-- > 0) {
            out.push_back(std::move(items_.front()));
            items_.pop_front();
        }
        while (!blocked_.empty() && items_.size() < capacity_) {
            items_.push_back(std::move(blocked_.front().value));
            admitted.push_back(std::move(blocked_.front().completion));
            blocked_.pop_front();
        }
        return true;
    }

    void end(bool abort) {
        std::deque<BlockedPush> refused;
        std::deque<T> dropped;
        WakeCompletion consumer;
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
            aborted_ = aborted_ || abort;
            refused.swap(blocked_);
            if (abort) dropped.swap(items_);
            consumer = std::move(consumer_);
        }
        for (auto& r : refused) std::move(r.completion).post({}, false);
        if (consumer) std::move(consumer).post({}, true);
    }

    std::mutex mutex_;
    const std::size_t capacity_;
    std::deque<T> items_;
    std::deque<BlockedPush> blocked_;
    WakeCompletion consumer_;
    bool ended_ = false;    // no more pushes
    bool aborted_ = false;  // nothing more delivered either
};

}  // namespace devrelay
