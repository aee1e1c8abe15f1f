#include "agent/frame_routing.hpp"

#include <utility>

namespace varnolink {

RouteAction route_input(RelayInput input, StreamTable& table, const AsyncRwLock::ReadGuard& guard) {
    if (!input) return route::EndSession{SessionEnd::ReceiveError, input.error().message()};
    if (!*input) return route::EndSession{SessionEnd::RelayClosed, {}};
    Frame& frame = **input;

    if (auto* data = std::get_if<Frame::StreamData>(&frame.value)) {
        // Data for a stream that is not (or no longer) in the table is dropped.
        StreamTable::Sender* queue = table.find(guard, data->stream_id);
        if (queue == nullptr) return route::Ignore{};
        return route::DeliverChunk{queue, std::move(data->data)};
    }
    if (const auto* open = std::get_if<Frame::StreamOpen>(&frame.value)) {
        // The protocol comes from the frame, not from the tunnel's settings.
        return route::OpenStream{open->stream_id, open->payload.protocol};
    }
    if (const auto* close = std::get_if<Frame::StreamClose>(&frame.value)) {
        if (table.find(guard, close->stream_id) == nullptr) return route::Ignore{};
        return route::CloseStream{close->stream_id};
    }
    if (std::holds_alternative<Frame::Ping>(frame.value)) return route::QueuePong{};
    // Pong, and every Control message (heartbeats, TunnelClosed included), dropped unread.
    return route::Ignore{};
}

}  // namespace varnolink
