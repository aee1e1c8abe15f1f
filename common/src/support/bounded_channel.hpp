#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "support/async_wait.hpp"
#include "support/net.hpp"
#include "support/pending_completion.hpp"

namespace varnolink {

namespace detail {

// Shared state of one bounded channel. Invariant: senders wait only while the queue is full,
// and the receiver waits only while it is empty.
template <class T>
struct ChannelState : std::enable_shared_from_this<ChannelState<T>> {
    using SendCompletion = PendingCompletion<boost::system::error_code, bool>;
    using RecvCompletion = PendingCompletion<boost::system::error_code, std::optional<T>>;
    struct BlockedSender {
        std::uint64_t id;
        T value;
        SendCompletion completion;
    };
    struct WaitingReceiver {
        std::uint64_t id;
        RecvCompletion completion;
    };

    explicit ChannelState(std::size_t cap) : capacity(cap) {}

    std::mutex mutex;
    const std::size_t capacity;
    std::deque<T> queue;
    std::deque<BlockedSender> blocked_senders;
    std::deque<WaitingReceiver> receivers;
    std::size_t live_senders = 1;
    bool closed = false;  // receiver closed or gone: no more sends
    std::uint64_t next_id = 0;

    enum class Offer { Accepted, Refused, Full };

    // Called with the mutex held. On Accepted the value is queued or handed to `handoff`.
    Offer offer(T& value, RecvCompletion& handoff) {
        if (closed) return Offer::Refused;
        if (!receivers.empty()) {
            handoff = std::move(receivers.front().completion);
            receivers.pop_front();
            return Offer::Accepted;
        }
        if (queue.size() < capacity) {
            queue.push_back(std::move(value));
            return Offer::Accepted;
        }
        return Offer::Full;
    }

    Offer try_send(T& value) {
        RecvCompletion handoff;
        std::unique_lock lk(mutex);
        const auto result = offer(value, handoff);
        lk.unlock();
        if (handoff) std::move(handoff).post({}, std::optional<T>(std::move(value)));
        return result;
    }

    template <class Handler>
    void start_send(T value, Handler handler) {
        RecvCompletion handoff;
        std::unique_lock lk(mutex);
        const auto result = offer(value, handoff);
        if (result == Offer::Full) {
            const auto id = next_id++;
            connect_cancellation(handler, this->shared_from_this(), id);
            blocked_senders.push_back({id, std::move(value), SendCompletion(std::move(handler))});
            return;
        }
        lk.unlock();
        if (handoff) std::move(handoff).post({}, std::optional<T>(std::move(value)));
        SendCompletion(std::move(handler)).post({}, result == Offer::Accepted);
    }

    // Called with the mutex held: pops the next item and lets the first blocked sender in.
    std::optional<T> take(SendCompletion& unblocked) {
        if (queue.empty()) return std::nullopt;
        std::optional<T> item(std::move(queue.front()));
        queue.pop_front();
        if (!blocked_senders.empty()) {
            queue.push_back(std::move(blocked_senders.front().value));
            unblocked = std::move(blocked_senders.front().completion);
            blocked_senders.pop_front();
        }
        return item;
    }

    bool ended() const { return queue.empty() && (live_senders == 0 || closed); }

    // Appends up to `max_items` queued items while `bytes` stays below `max_bytes`, letting as
    // many blocked senders in.
    void take_batch(std::vector<T>& out, std::size_t max_items, std::size_t& bytes,
                    std::size_t max_bytes, std::size_t (*weigh)(const T&), bool& ended_out) {
        std::vector<SendCompletion> unblocked;
        std::unique_lock lk(mutex);
        for (std::size_t taken = 0; taken < max_items && bytes < max_bytes; ++taken) {
            SendCompletion admitted;
            std::optional<T> item = take(admitted);
            if (!item) break;
            if (weigh != nullptr) bytes += weigh(*item);
            out.push_back(std::move(*item));
            if (admitted) unblocked.push_back(std::move(admitted));
        }
        ended_out = ended();
        lk.unlock();
        for (auto& sender : unblocked) std::move(sender).post({}, true);
    }

    std::optional<T> try_recv(bool& ended_out) {
        SendCompletion unblocked;
        std::unique_lock lk(mutex);
        auto item = take(unblocked);
        ended_out = !item && ended();
        lk.unlock();
        if (unblocked) std::move(unblocked).post({}, true);
        return item;
    }

    template <class Handler>
    void start_recv(Handler handler) {
        SendCompletion unblocked;
        std::unique_lock lk(mutex);
        auto item = take(unblocked);
        if (!item && !ended()) {
            const auto id = next_id++;
            connect_cancellation(handler, this->shared_from_this(), id);
            receivers.push_back({id, RecvCompletion(std::move(handler))});
            return;
        }
        lk.unlock();
        if (unblocked) std::move(unblocked).post({}, true);
        RecvCompletion(std::move(handler)).post({}, std::move(item));
    }

    void add_sender() {
        std::lock_guard lk(mutex);
        ++live_senders;
    }

    // The last sender gone ends a waiting receive: the queue is empty whenever one waits.
    void drop_sender() {
        std::unique_lock lk(mutex);
        if (--live_senders != 0) return;
        auto waiting = std::move(receivers);
        receivers.clear();
        lk.unlock();
        for (auto& r : waiting) std::move(r.completion).post({}, std::nullopt);
    }

    // Refuses further sends and fails every blocked send; `discard` also drops queued items
    // (the receiver is gone, nobody will read them). Values are destroyed outside the mutex.
    void close(bool discard) {
        std::unique_lock lk(mutex);
        closed = true;
        auto refused = std::move(blocked_senders);
        blocked_senders.clear();
        std::deque<T> dropped;
        if (discard) dropped.swap(queue);
        auto waiting = std::move(receivers);
        receivers.clear();
        lk.unlock();
        for (auto& s : refused) std::move(s.completion).post({}, false);
        for (auto& r : waiting) std::move(r.completion).post({}, std::nullopt);
    }

    void cancel_waiter(std::uint64_t id) {
        std::unique_lock lk(mutex);
        for (auto it = blocked_senders.begin(); it != blocked_senders.end(); ++it) {
            if (it->id != id) continue;
            auto cancelled = std::move(*it);
            blocked_senders.erase(it);
            lk.unlock();
            std::move(cancelled.completion).post(net::error::operation_aborted, false);
            return;
        }
        for (auto it = receivers.begin(); it != receivers.end(); ++it) {
            if (it->id != id) continue;
            auto cancelled = std::move(it->completion);
            receivers.erase(it);
            lk.unlock();
            std::move(cancelled).post(net::error::operation_aborted, std::nullopt);
            return;
        }
    }
};

}  // namespace detail

template <class T>
class ChannelReceiver;

// The sending end of a bounded channel. Copyable: every copy counts as a live sender, and the
// receiver sees the end of the channel once the last one is gone and the queue is drained.
//
// Thread safety: distinct copies may be used from any threads at once; one object is not to be
// used from two threads at once.
template <class T>
class ChannelSender {
public:
    ChannelSender(const ChannelSender& other) : state_(other.state_) {
        if (state_) state_->add_sender();
    }
    ChannelSender(ChannelSender&& other) noexcept = default;
    ChannelSender& operator=(ChannelSender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~ChannelSender() {
        if (state_) state_->drop_sender();
    }

    // Queues the value, waiting in arrival order while the channel is full. False (the value
    // dropped) once the receiver is closed or gone, also for a sender that was waiting.
    // Cancelling the wait (through the coroutine's cancellation slot, or the `stop` slot when
    // one is given) completes it with net::error::operation_aborted; the value was then not
    // sent.
    net::awaitable<bool> send(T value, net::cancellation_slot stop = {}) {
        assert(state_);
        using Offer = typename detail::ChannelState<T>::Offer;
        // Completing without a suspension is safe only when nobody can cancel this coroutine:
        // a co_spawn cancelled right after a body that did not suspend throws its result away.
        const net::cancellation_state cancellation = co_await net::this_coro::cancellation_state;
        if (!cancellation.slot().is_connected()) {
            if (const auto result = state_->try_send(value); result != Offer::Full) {
                co_return result == Offer::Accepted;
            }
        }
        auto wait = suspend_for<bool>(
            stop,
            [state = state_](auto handler, T v) {
                state->start_send(std::move(v), std::move(handler));
            },
            std::move(value));
        co_return co_await std::move(wait);
    }

    // False when the channel is full or the receiver closed or gone; the value is then dropped.
    bool try_send(T value) {
        assert(state_);
        return state_->try_send(value) == detail::ChannelState<T>::Offer::Accepted;
    }

private:
    template <class U>
    friend std::pair<ChannelSender<U>, ChannelReceiver<U>> make_bounded_channel(std::size_t);
    explicit ChannelSender(std::shared_ptr<detail::ChannelState<T>> state)
        : state_(std::move(state)) {}
    std::shared_ptr<detail::ChannelState<T>> state_;
};

// The single receiving end of a bounded channel. Dropping it refuses further sends, wakes
// blocked senders with false and discards queued items.
//
// Thread safety: one consumer; the object is not to be used from two threads at once.
template <class T>
class ChannelReceiver {
public:
    ChannelReceiver(ChannelReceiver&&) noexcept = default;
    ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
        if (this != &other) {
            if (state_) state_->close(true);
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ChannelReceiver(const ChannelReceiver&) = delete;
    ChannelReceiver& operator=(const ChannelReceiver&) = delete;
    ~ChannelReceiver() {
        if (state_) state_->close(true);
    }

    // The next item in send order, waiting while the channel is empty; nullopt once every
    // sender is gone (or the channel was closed) and every queued item was received.
    // Cancelling the wait completes it with net::error::operation_aborted; no item is lost.
    net::awaitable<std::optional<T>> recv() {
        assert(state_);
        // As in send(): without a suspension only when nobody can cancel this coroutine.
        const net::cancellation_state cancellation = co_await net::this_coro::cancellation_state;
        if (!cancellation.slot().is_connected()) {
            bool ended = false;
            if (auto item = state_->try_recv(ended); item || ended) co_return item;
        }
        auto wait = suspend_for<std::optional<T>>(
            [state = state_](auto handler) { state->start_recv(std::move(handler)); });
        co_return co_await std::move(wait);
    }

    // Appends to `out` the next item, waiting as recv() does, and then every further item that
    // is ready now, up to `max_items` in all; no further item is taken once the weights (by
    // `weigh`, when given) add up to `max_bytes`. One lock for the whole batch, so a consumer
    // that turns a batch into one write pays one hand-off per batch, not per item. False
    // (nothing appended) once the channel has ended.
    net::awaitable<bool> recv_batch(std::vector<T>& out, std::size_t max_items,
                                    std::size_t max_bytes = SIZE_MAX,
                                    std::size_t (*weigh)(const T&) = nullptr) {
        assert(state_ && max_items > 0);
        const std::size_t before = out.size();
        std::size_t bytes = 0;
        const net::cancellation_state cancellation = co_await net::this_coro::cancellation_state;
        if (!cancellation.slot().is_connected()) {
            bool ended = false;
            state_->take_batch(out, max_items, bytes, max_bytes, weigh, ended);
            if (out.size() != before) co_return true;
            if (ended) co_return false;
        }
        auto wait = suspend_for<std::optional<T>>(
            [state = state_](auto handler) { state->start_recv(std::move(handler)); });
        std::optional<T> first = co_await std::move(wait);
        if (!first) co_return false;
        if (weigh != nullptr) bytes += weigh(*first);
        out.push_back(std::move(*first));
        bool ended = false;
        if (max_items > 1) state_->take_batch(out, max_items - 1, bytes, max_bytes, weigh, ended);
        co_return true;
    }

    // The next item if one is queued right now, else nullopt (also at the end), without
    // suspending: lets a consumer gather what is already waiting. Makes room for a blocked
    // sender like recv().
    std::optional<T> try_recv() {
        assert(state_);
        bool ended = false;
        return state_->try_recv(ended);
    }

    // Refuses further sends and wakes blocked senders with false; items already queued stay
    // receivable.
    void close() {
        assert(state_);
        state_->close(false);
    }

    // As close(), and drops what is queued: the channel has ended for the receiver too, and a
    // waiting receive completes with the end.
    void abort() {
        assert(state_);
        state_->close(true);
    }

private:
    template <class U>
    friend std::pair<ChannelSender<U>, ChannelReceiver<U>> make_bounded_channel(std::size_t);
    explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T>> state)
        : state_(std::move(state)) {}
    std::shared_ptr<detail::ChannelState<T>> state_;
};

// A bounded multi-producer single-consumer channel holding at most `capacity` (> 0) items.
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_bounded_channel(std::size_t capacity) {
    assert(capacity > 0);
    auto state = std::make_shared<detail::ChannelState<T>>(capacity);
    return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

}  // namespace varnolink
