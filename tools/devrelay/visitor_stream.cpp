#include "visitor_stream.hpp"

#include <vector>

#include "console.hpp"
#include "support/task_join.hpp"
#include "transport/frame_limits.hpp"

namespace devrelay {

using varnolink::Bytes;
using varnolink::Frame;

VisitorStream::VisitorStream(net::ip::tcp::socket socket, std::uint64_t stream_id,
                             varnolink::ChannelSender<Frame> to_client)
    : socket_(std::move(socket)), stream_id_(stream_id), to_client_(std::move(to_client)) {
    auto queue = varnolink::make_bounded_channel<Bytes>(queue_capacity);
    to_visitor_tx_.emplace(std::move(queue.first));
    to_visitor_rx_.emplace(std::move(queue.second));
}

net::awaitable<bool> VisitorStream::deliver(Bytes data) {
    if (!to_visitor_tx_) co_return false;
    // Named first: abort() may reset the optional while this send waits; the wait
    // itself holds the queue.
    auto& queue = *to_visitor_tx_;
    co_return co_await queue.send(std::move(data));
}

net::awaitable<void> VisitorStream::run() {
    // Both directions on this strand, each ending on its own; joined without
    // cancellation, which would send every queue wait down the slow path.
    varnolink::TaskJoin both;
    net::co_spawn(socket_.get_executor(), visitor_to_client(), both.completion("visitor read"));
    net::co_spawn(socket_.get_executor(), client_to_visitor(), both.completion("visitor write"));
    co_await both.wait();
    boost::system::error_code ignored;
    socket_.close(ignored);
    log("stream {} finished", stream_id_);
}

net::awaitable<void> VisitorStream::visitor_to_client() {
    for (;;) {
        // Each read lands in its own buffer, which the frame then carries to the
        // relay connection as it is: visitor bytes are never copied.
        auto storage = std::make_shared_for_overwrite<char[]>(varnolink::stream_chunk_size);
        boost::system::error_code ec;
        const std::size_t n = co_await socket_.async_read_some(
            net::buffer(storage.get(), varnolink::stream_chunk_size),
            net::redirect_error(net::use_awaitable, ec));
        if (ec) {
            if (ec != net::error::eof) log("stream {}: visitor read: {}", stream_id_, ec.message());
            break;
        }
        Frame frame{Frame::StreamData{stream_id_, Bytes::adopt(std::move(storage), n)}};
        if (!co_await to_client_.send(std::move(frame))) co_return;  // the client is gone
    }
    Frame close{Frame::StreamClose{stream_id_}};
    co_await to_client_.send(std::move(close));
}

net::awaitable<void> VisitorStream::client_to_visitor() {
    std::vector<Bytes> batch;
    std::vector<net::const_buffer> buffers;
    // Released on every way out: later client data is refused, not queued.
    varnolink::ChannelReceiver<Bytes> queue = std::move(*to_visitor_rx_);
    to_visitor_rx_.reset();
    // Everything the client sent meanwhile goes out in one gathered write.
    while (co_await queue.recv_batch(batch, 64)) {
        buffers.clear();
        for (const auto& chunk : batch) {
            if (!chunk.empty()) buffers.emplace_back(chunk.data(), chunk.size());
        }
        boost::system::error_code ec;
        co_await net::async_write(socket_, buffers, net::redirect_error(net::use_awaitable, ec));
        batch.clear();
        if (ec) {
            log("stream {}: visitor write: {}", stream_id_, ec.message());
            // Nobody will read the rest; later client data is dropped.
            queue.abort();
            co_return;
        }
    }
    // The client closed its side: the visitor sees the end of its answer.
    boost::system::error_code ignored;
    socket_.shutdown(net::ip::tcp::socket::shutdown_send, ignored);
}

void VisitorStream::abort() {
    to_visitor_tx_.reset();
    net::post(socket_.get_executor(), [self = shared_from_this()] {
        boost::system::error_code ignored;
        self->socket_.close(ignored);
    });
}

}  // namespace devrelay
