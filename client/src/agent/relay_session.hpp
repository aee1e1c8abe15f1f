#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/frame_routing.hpp"
#include "agent/stream_census.hpp"
#include "agent/stream_forwarding.hpp"
#include "agent/tunnel_settings.hpp"
#include "support/bounded_channel.hpp"
#include "support/error.hpp"
#include "support/net.hpp"
#include "transport/transport.hpp"

namespace varnolink {

inline constexpr const char* handshake_client_name = "varnolink-cli";

// Connects to the relay, registers the one tunnel, prints the banner and runs
// the session until the relay connection ends. Errors: the connection cannot
// be opened, the handshake fails, or the relay refuses the tunnel; once the
// tunnel is registered the session always ends in success.
net::awaitable<CommandResult<>> run_tunnel(TunnelSettings settings);

// Frames written to the relay in one gathered write at most. Large enough that
// a burst of full chunks from many streams costs one system call per MiB, small
// enough that one write never holds the writer long.
inline constexpr std::size_t max_batch_frames = 256;
inline constexpr std::size_t max_batch_bytes = 1024 * 1024;
inline constexpr std::size_t outbound_queue_capacity = 512;

// The active session over a registered tunnel: a reader that routes every
// input from the relay (route_input() decides, the reader carries it out) and
// a writer that drains the outbound queue into the connection in batches, both
// on one strand of their own. While the reader waits (for room in a stream's
// queue, for the table lock, for room for a Pong) the writer keeps draining,
// so the stream tasks the reader waits on can always move on.
//
// Every ending goes through stop(): the relay closing the connection (notice
// on stdout), a receive error or a malformed frame (connection error on
// stderr), a failed write (silent), or an unexpected failure (one line on
// stderr). stop() prints the ending's notice, closes the connection and the
// outbound queue and wakes the reader from any wait; run() returns once both
// sides have ended. Stream tasks still running see the queue refuse their
// frames and end on their own.
//
// Thread safety: run() and everything it starts on one strand; not copyable.
class RelaySession {
public:
    RelaySession(Transport transport, std::shared_ptr<StreamEnvironment> environment,
                 net::any_io_executor stream_executor);
    RelaySession(const RelaySession&) = delete;
    RelaySession& operator=(const RelaySession&) = delete;

    // Runs the session to its end. Call once; the session must outlive it.
    net::awaitable<void> run();

private:
    RelaySession(std::pair<TransportReader, TransportWriter> halves,
                 std::pair<OutboundSender, ChannelReceiver<Frame>> outbound,
                 std::shared_ptr<StreamEnvironment> environment,
                 net::any_io_executor stream_executor);

    net::awaitable<void> read_frames();
    net::awaitable<void> route_next(RelayInput input);
    net::awaitable<void> open_stream(route::OpenStream open);
    net::awaitable<void> close_stream(route::CloseStream close);
    net::awaitable<void> write_frames();
    void stop(SessionEnd why, std::string_view error = {});

    TransportReader reader_;
    TransportWriter writer_;
    // The session's own sending end (for Pong; each stream gets a copy) and the
    // only receiving end.
    OutboundSender outbound_;
    ChannelReceiver<Frame> outbound_queue_;
    std::shared_ptr<StreamEnvironment> environment_;
    // Every stream runs on a strand of its own over this executor.
    net::any_io_executor stream_executor_;
    // Gives a burst's memory back once its last stream has ended.
    std::shared_ptr<StreamCensus> census_ = StreamCensus::create();
    // Bound to the reader's waits for the table lock and for room in a stream's
    // queue, and to nothing else: stop() wakes the reader from them.
    net::cancellation_signal stop_reader_;
    bool stopped_ = false;
};

}  // namespace varnolink
