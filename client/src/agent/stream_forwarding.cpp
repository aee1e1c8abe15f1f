#include "agent/stream_forwarding.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "agent/bad_gateway_page.hpp"
#include "agent/http_capture.hpp"
#include "agent/local_chunk_reader.hpp"
#include "support/gathered_write.hpp"
#include "support/platform_receive_window.hpp"
#include "support/task_join.hpp"

namespace varnolink {
namespace {

using net::ip::tcp;

// At most this many queued chunks go to the local service in one write.
constexpr std::size_t max_gathered_chunks = 64;

net::awaitable<void> remove_own_entry(const StreamContext& context) {
    StreamTable& table = context.environment->table;
    auto guard = co_await table.lock().lock();
    table.erase_if_current(guard, context.stream_id, context.generation);
}

// The local service cannot be reached: HTTP visitors get the 502 page.
net::awaitable<void> refuse_stream(StreamContext& context, ChannelReceiver<Bytes> inbound) {
    // Release the queue before taking the write lock: a session delivery
    // waiting for room in it (holding the read lock) is woken and gives up.
    { const ChannelReceiver<Bytes> released = std::move(inbound); }
    co_await remove_own_entry(context);
    if (context.protocol == TunnelProtocol::Http) {
        Frame page{Frame::StreamData{context.stream_id, Bytes::from_string(bad_gateway_page(
                                                            context.environment->local_port))}};
        co_await context.outbound.send(std::move(page));
    }
    Frame close{Frame::StreamClose{context.stream_id}};
    co_await context.outbound.send(std::move(close));
}

// Local-to-relay direction, then the stream's own end toward the relay.
net::awaitable<void> pump_to_relay(StreamContext& context, tcp::socket& local,
                                   CapturedResponse& response) {
    const bool http = context.protocol == TunnelProtocol::Http;
    LocalChunkReader reader(local, context.environment->local_read_buffers);
    bool first_response = true;
    for (;;) {
        std::optional<Bytes> chunk = co_await reader.next_chunk();
        if (!chunk) break;  // end of the local answer
        if (http) {
            if (first_response) {
                first_response = false;
                capture_response(chunk->view(), response);
            } else {
                append_response_body(chunk->view(), response);
            }
        }
        const std::size_t size = chunk->size();
        Frame frame{Frame::StreamData{context.stream_id, std::move(*chunk)}};
        const bool queued = co_await context.outbound.send(std::move(frame));
        if (!queued) break;  // the session has ended
        context.environment->tunnel->meter().add_bytes_out(size);
    }
    // Ends the inbound queue: the writer delivers what is queued, then ends.
    co_await remove_own_entry(context);
    Frame close{Frame::StreamClose{context.stream_id}};
    co_await context.outbound.send(std::move(close));
}

}  // namespace

net::awaitable<void> write_to_local(ChannelReceiver<Bytes> inbound,
                                    std::shared_ptr<LocalConnection> local, bool first_request,
                                    TunnelProtocol protocol, TrafficMeter& meter) {
    std::vector<Bytes> batch;
    std::vector<net::const_buffer> buffers;
    // Chunks already queued go out in the same write: one system call instead
    // of one per chunk, the bytes in the same order.
    for (;;) {
        const bool more = co_await inbound.recv_batch(batch, max_gathered_chunks);
        if (!more) break;
        if (first_request && protocol == TunnelProtocol::Http) {
            first_request = false;
            local->slot = capture_request(batch.front().view());
        }
        buffers.clear();
        for (const Bytes& piece : batch) {
            if (!piece.empty()) buffers.emplace_back(piece.data(), piece.size());
        }
        boost::system::error_code error;
        if (!buffers.empty()) {
            std::size_t written = 0;
            std::tie(error, written) = co_await write_gathered(local->socket, buffers);
            meter.add_bytes_in(written);
        }
        batch.clear();
        if (error) break;
    }
    // The local service sees the end of its input and can still answer.
    boost::system::error_code ignored;
    local->socket.shutdown(tcp::socket::shutdown_send, ignored);
    // Releasing the receiving end refuses whatever the session routes here later.
    { const ChannelReceiver<Bytes> released = std::move(inbound); }
}

net::awaitable<void> run_stream(StreamContext context, ChannelReceiver<Bytes> inbound) {
    const auto executor = co_await net::this_coro::executor;
    // Kept alive by the context until the stream ends.
    TrafficMeter& meter = context.environment->tunnel->meter();
    meter.stream_opened();
    const auto opened = std::chrono::steady_clock::now();
    auto local = std::make_shared<LocalConnection>(tcp::socket(executor));
    boost::system::error_code connect_error;
    co_await local->socket.async_connect(
        tcp::endpoint(net::ip::address_v4::loopback(), context.environment->local_port),
        net::redirect_error(net::use_awaitable, connect_error));
    if (connect_error) {
        co_await refuse_stream(context, std::move(inbound));
        meter.stream_finished(std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - opened));
        co_return;
    }
    boost::system::error_code ignored;
    local->socket.set_option(tcp::no_delay(true), ignored);
    // The pump reads each answer as soon as it arrives, which would keep the
    // window the local service may send into small.
    open_receive_window(local->socket);

    const auto start = std::chrono::steady_clock::now();
    CapturedResponse response;
    // The writer runs beside the pump on this strand; each uses one direction
    // of the socket. Joined without cancellation: neither side cuts the other
    // short, each ends on its own.
    TaskJoin writer_done;
    net::co_spawn(executor,
                  write_to_local(std::move(inbound), local, true, context.protocol, meter),
                  writer_done.completion("stream writer"));
    co_await pump_to_relay(context, local->socket, response);
    co_await writer_done.wait();

    const auto duration_ms =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - start)
                                       .count());
    meter.stream_finished(std::chrono::milliseconds(duration_ms));
    if (context.protocol == TunnelProtocol::Http) {
        co_await finish_exchange(std::move(local->slot), std::move(response), duration_ms,
                                 context.environment->local_port, context.environment->store);
    }
}

}  // namespace varnolink
