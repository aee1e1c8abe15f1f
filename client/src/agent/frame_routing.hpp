#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "agent/stream_table.hpp"
#include "support/async_rw_lock.hpp"
#include "support/result.hpp"
#include "transport/bytes.hpp"
#include "transport/frame.hpp"
#include "transport/tunnel_error.hpp"
#include "transport/tunnel_protocol.hpp"

namespace varnolink {

// How an active session ends.
enum class SessionEnd {
    RelayClosed,   // the relay closed the connection between frames
    ReceiveError,  // reading failed, or the relay sent a frame that is not one
    WriteFailed,   // writing to the relay failed: ends without a notice
    Failed,        // an unexpected failure, already reported where it happened
};

// What one result of reading from the relay asks of the session. Every rule of routing lives
// in route_input(); the session only carries the action out.
namespace route {

// Start a stream: enter a new inbound queue for the id (replacing, and so ending, the queue
// of a live stream with the same id) and start its task.
struct OpenStream {
    std::uint64_t stream_id = 0;
    TunnelProtocol protocol = TunnelProtocol::Http;
};
// Put the chunk on the stream's inbound queue (waiting while it is full). The queue is the
// table entry's, valid while the read guard given to route_input() is held.
struct DeliverChunk {
    StreamTable::Sender* queue = nullptr;
    Bytes data;
};
// Remove the stream's entry, which ends its inbound queue once drained.
struct CloseStream {
    std::uint64_t stream_id = 0;
};
// Answer a Ping.
struct QueuePong {};
// Nothing to do: Pong, Control messages, stream frames for ids the table does not hold.
struct Ignore {};
// The session is over; `error` is the text of a receive error.
struct EndSession {
    SessionEnd why = SessionEnd::RelayClosed;
    std::string error;
};

}  // namespace route

using RouteAction = std::variant<route::OpenStream, route::DeliverChunk, route::CloseStream,
                                 route::QueuePong, route::Ignore, route::EndSession>;

// One result of TransportReader::recv(): a frame, the end of the connection (nullopt), or an
// error.
using RelayInput = Result<std::optional<Frame>, TunnelError>;

// The routing step: no I/O, no waiting. `table` is looked at under the caller's read guard.
RouteAction route_input(RelayInput input, StreamTable& table, const AsyncRwLock::ReadGuard& guard);

}  // namespace varnolink
