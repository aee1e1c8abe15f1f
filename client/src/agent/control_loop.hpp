#pragma once

#include <cstdint>
#include <memory>

#include "agent/outbound_queue.hpp"
#include "agent/stream_table.hpp"
#include "support/net.hpp"
#include "transport/transport.hpp"

namespace varnolink {

class RequestStore;

// Frames written to the relay in one system call at most.
inline constexpr std::size_t kMaxBatchFrames = 64;
inline constexpr std::size_t kMaxBatchBytes = 256 * 1024;

// The active session: a reader that routes every frame from the relay and a
// writer that drains the outbound queue into the connection, both on one
// strand of their own. While the reader waits (for room in a stream's queue,
// for the table lock, for room for a Pong) the writer keeps draining, so the
// stream tasks the reader waits on can always move on. The session ends when
// either side ends; the other is cancelled and the connection closed.
//
// Ending: a receive error prints the connection error on stderr; the relay
// closing prints the closed-connection notice; a failed write ends silently.
struct ControlLoopSettings {
    std::shared_ptr<RequestStore> store;
    std::uint16_t local_port = 0;
    // Every stream runs on a strand of its own over this executor.
    net::any_io_executor stream_executor;
};

net::awaitable<void> run_control_loop(Transport transport, ControlLoopSettings settings);

}  // namespace varnolink
