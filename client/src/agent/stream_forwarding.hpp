#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "agent/exchange_log.hpp"
#include "agent/stream_census.hpp"
#include "agent/stream_table.hpp"
#include "inspector/tunnel_status.hpp"
#include "support/bounded_channel.hpp"
#include "support/buffer_recycler.hpp"
#include "support/net.hpp"
#include "transport/bytes.hpp"
#include "transport/frame.hpp"
#include "transport/frame_limits.hpp"
#include "transport/tunnel_protocol.hpp"

namespace varnolink {

class RequestStore;

// Read buffers kept for reuse once written to the relay (at most 2 MiB): enough
// for the ebb and flow of the outbound queue under a steady download, so its
// buffers come from here rather than from malloc.
inline constexpr std::size_t idle_local_read_buffers = 128;

// A sending end of the queue of frames waiting to be written to the relay.
using OutboundSender = ChannelSender<Frame>;

// What every stream of one session shares, set once when the session starts.
//
// Thread safety: the table has its own lock; the rest never changes.
struct StreamEnvironment {
    StreamTable table;
    // Every HTTP exchange is recorded here (moved in from TunnelSettings).
    std::shared_ptr<RequestStore> store;
    std::uint16_t local_port = 0;
    // Every stream counts its exchange and its bytes here.
    std::shared_ptr<TunnelStatus> tunnel;
    // Every stream's reads from its local service go into these.
    BufferRecycler local_read_buffers{stream_chunk_size, idle_local_read_buffers};
};

// What a stream task gets from the session when the relay opens a stream.
struct StreamContext {
    std::uint64_t stream_id = 0;
    // Identifies this stream's table entry, so that its removal cannot take
    // out a newer stream that reuses the id.
    std::uint64_t generation = 0;
    TunnelProtocol protocol = TunnelProtocol::Http;
    OutboundSender outbound;
    std::shared_ptr<StreamEnvironment> environment;
    // Counted among the live streams until the task ends.
    StreamCensus::Presence presence;
};

// Carries one relay stream to 127.0.0.1:local_port and back until both
// directions have ended, then closes the stream toward the relay and, for HTTP,
// logs and records the exchange. Run it on a strand of its own: it runs its
// writer on the same strand. Prints nothing itself except the traffic log line.
net::awaitable<void> run_stream(StreamContext context, ChannelReceiver<Bytes> inbound);

// What both tasks of a stream touch: the connection to the local service (the
// stream task reads from it, the writer writes to it) and the capture slot.
// Shared, so that neither task can outlive it.
//
// Thread safety: used only from the stream's strand.
struct LocalConnection {
    explicit LocalConnection(net::ip::tcp::socket s) : socket(std::move(s)) {}
    net::ip::tcp::socket socket;
    CaptureSlot slot;
};

// Relay-to-local direction: writes every queued chunk to the local service,
// capturing the first chunk of an HTTP stream into the slot and counting the
// bytes written in `meter`; at the end of the queue or on a write error shuts
// down the local sending direction.
net::awaitable<void> write_to_local(ChannelReceiver<Bytes> inbound,
                                    std::shared_ptr<LocalConnection> local, bool first_request,
                                    TunnelProtocol protocol, TrafficMeter& meter);

}  // namespace varnolink
