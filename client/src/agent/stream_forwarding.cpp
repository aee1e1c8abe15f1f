#include "agent/stream_forwarding.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "agent/bad_gateway_page.hpp"
#include "agent/http_capture.hpp"
#include "support/gathered_write.hpp"
#include "support/platform_receive_window.hpp"
#include "support/task_join.hpp"

namespace varnolink {
namespace {

using net::ip::tcp;

// At most this many queued chunks go to the local service in one write.
constexpr std::size_t kMaxGatheredChunks = 64;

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

// A read at least this long becomes the frame's data as it is: the buffer is
// handed over and the next read gets a fresh one. A shorter read is copied out,
// so that no queued frame holds more than about twice its size, and the buffer
// is kept for the next read.
constexpr std::size_t kHandOverReadSize = kLocalReadSize / 2;

// At most this many reads in a row without going through the event loop. A
// stream's burst then stays together in the relay's queue, so the relay passes
// it on to the visitor in one piece rather than in many small writes.
constexpr std::size_t kMaxReadsWithoutWait = 64;

// Local-to-relay direction, then the stream's own end toward the relay.
net::awaitable<void> pump_to_relay(StreamContext& context, tcp::socket& local,
                                   CapturedResponse& response) {
    const bool http = context.protocol == TunnelProtocol::Http;
    // Not zeroed: a fresh buffer of an idle stream stays untouched, so it takes
    // no resident memory until the local service first answers.
    BufferRecycler& buffers = context.environment->local_read_buffers;
    std::shared_ptr<char[]> buffer;
    bool first_response = true;
    // Reads the socket's own non-blocking mode turns into "nothing yet" instead
    // of a wait; the asynchronous reads and writes are not affected by it.
    boost::system::error_code mode_error;
    local.non_blocking(true, mode_error);
    const bool can_read_ahead = !mode_error;
    std::size_t full_reads_in_row = 0;
    for (;;) {
        if (!buffer) buffer = buffers.take();
        boost::system::error_code error;
        std::size_t n = 0;
        // After a full read more is likely waiting: take it at once, so a burst
        // is queued whole and goes to the relay in one gathered write, instead
        // of one write and one trip through the event loop per chunk. A run of
        // such reads is cut short now and then so the writer gets its turn.
        if (can_read_ahead && full_reads_in_row > 0 && full_reads_in_row < kMaxReadsWithoutWait) {
            n = local.read_some(net::buffer(buffer.get(), kLocalReadSize), error);
        }
        if (n == 0 && (!error || error == net::error::would_block)) {
            error.clear();
            n = co_await local.async_read_some(net::buffer(buffer.get(), kLocalReadSize),
                                               net::redirect_error(net::use_awaitable, error));
            full_reads_in_row = 0;
        }
        if (error || n == 0) break;  // end of the local answer; read errors count as the end
        full_reads_in_row = n == kLocalReadSize ? full_reads_in_row + 1 : 0;
        const std::string_view chunk(buffer.get(), n);
        if (http) {
            if (first_response) {
                first_response = false;
                capture_response(chunk, response);
            } else {
                append_response_body(chunk, response);
            }
        }
        Bytes data =
            n >= kHandOverReadSize ? Bytes::adopt(std::move(buffer), n) : Bytes::copy_from(chunk);
        Frame frame{Frame::StreamData{context.stream_id, std::move(data)}};
        const bool queued = co_await context.outbound.send(std::move(frame));
        if (!queued) break;  // the session has ended
    }
    // Ends the inbound queue: the writer delivers what is queued, then ends.
    co_await remove_own_entry(context);
    Frame close{Frame::StreamClose{context.stream_id}};
    co_await context.outbound.send(std::move(close));
}

}  // namespace

net::awaitable<void> write_to_local(ChannelReceiver<Bytes> inbound,
                                    std::shared_ptr<LocalConnection> local, bool first_request,
                                    TunnelProtocol protocol) {
    std::vector<Bytes> batch;
    std::vector<net::const_buffer> buffers;
    // Chunks already queued go out in the same write: one system call instead
    // of one per chunk, the bytes in the same order.
    for (;;) {
        const bool more = co_await inbound.recv_batch(batch, kMaxGatheredChunks);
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
            error = (co_await write_gathered(local->socket, buffers)).first;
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
    auto local = std::make_shared<LocalConnection>(tcp::socket(executor));
    boost::system::error_code connect_error;
    co_await local->socket.async_connect(
        tcp::endpoint(net::ip::address_v4::loopback(), context.environment->local_port),
        net::redirect_error(net::use_awaitable, connect_error));
    if (connect_error) {
        co_await refuse_stream(context, std::move(inbound));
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
    net::co_spawn(executor, write_to_local(std::move(inbound), local, true, context.protocol),
                  writer_done.completion("stream writer"));
    co_await pump_to_relay(context, local->socket, response);
    co_await writer_done.wait();

    const auto duration_ms =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - start)
                                       .count());
    if (context.protocol == TunnelProtocol::Http) {
        co_await finish_exchange(std::move(local->slot), std::move(response), duration_ms,
                                 context.environment->local_port, context.environment->store);
    }
}

}  // namespace varnolink
