#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "support/bounded_channel.hpp"
#include "support/net.hpp"
#include "transport/frame.hpp"

namespace varnolink {

// The queue of frames waiting to be written to the relay: a bounded channel
// plus a count of frames known to be queued, so the session's writer can tell
// without waiting whether another frame is ready to join the current batch.

namespace detail {
// Only ever under-states what is queued (it grows after a frame is in the
// channel and shrinks after one is taken out), so "ready" never makes the
// writer wait.
struct OutboundCount {
    std::atomic<std::int64_t> ready{0};
};
}  // namespace detail

// Thread safety: as ChannelSender; distinct copies may be used from any strand.
class OutboundSender {
public:
    OutboundSender(ChannelSender<Frame> sender, std::shared_ptr<detail::OutboundCount> count)
        : sender_(std::move(sender)), count_(std::move(count)) {}

    // Waits while the queue is full; false once the session has ended.
    net::awaitable<bool> send(Frame frame) {
        const bool sent = co_await sender_.send(std::move(frame));
        if (sent) count_->ready.fetch_add(1, std::memory_order_release);
        co_return sent;
    }

private:
    ChannelSender<Frame> sender_;
    std::shared_ptr<detail::OutboundCount> count_;
};

// Thread safety: one consumer, as ChannelReceiver.
class OutboundReceiver {
public:
    OutboundReceiver(ChannelReceiver<Frame> receiver, std::shared_ptr<detail::OutboundCount> count)
        : receiver_(std::move(receiver)), count_(std::move(count)) {}

    net::awaitable<std::optional<Frame>> recv() {
        auto frame = co_await receiver_.recv();
        if (frame) count_->ready.fetch_sub(1, std::memory_order_relaxed);
        co_return frame;
    }

    // True when recv() would complete at once with a frame.
    bool has_ready() const { return count_->ready.load(std::memory_order_acquire) > 0; }

    // Refuses further frames and wakes every waiting sender with false.
    void close() { receiver_.close(); }

private:
    ChannelReceiver<Frame> receiver_;
    std::shared_ptr<detail::OutboundCount> count_;
};

inline constexpr std::size_t kOutboundQueueCapacity = 512;

inline std::pair<OutboundSender, OutboundReceiver> make_outbound_queue(
    std::size_t capacity = kOutboundQueueCapacity) {
    auto [sender, receiver] = make_bounded_channel<Frame>(capacity);
    auto count = std::make_shared<detail::OutboundCount>();
    return {OutboundSender(std::move(sender), count), OutboundReceiver(std::move(receiver), count)};
}

}  // namespace varnolink
