#include "visitor_stream.hpp"

#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "console.hpp"

namespace devrelay {

using varnolink::Bytes;
using varnolink::Frame;

VisitorStream::VisitorStream(net::ip::tcp::socket socket, std::uint64_t stream_id,
                             std::shared_ptr<BatchQueue<Frame>> to_client)
    : socket_(std::move(socket)),
      stream_id_(stream_id),
      to_client_(std::move(to_client)),
      to_visitor_(BatchQueue<Bytes>::create(queue_capacity)) {}

net::awaitable<void> VisitorStream::run() {
    using namespace net::experimental::awaitable_operators;
    co_await (visitor_to_client() && client_to_visitor());
    boost::system::error_code ignored;
    socket_.close(ignored);
    log("stream {} finished", stream_id_);
}

net::awaitable<void> VisitorStream::visitor_to_client() {
    for (;;) {
        // Each read lands in its own buffer, which the frame then carries to the
        // relay connection as it is: visitor bytes are never copied.
        auto storage = std::make_shared_for_overwrite<char[]>(read_size);
        auto [ec, n] = co_await socket_.async_read_some(net::buffer(storage.get(), read_size),
                                                        net::as_tuple(net::use_awaitable));
        if (ec) {
            if (ec != net::error::eof) log("stream {}: visitor read: {}", stream_id_, ec.message());
            break;
        }
        Frame frame{Frame::StreamData{stream_id_, Bytes::adopt(std::move(storage), n)}};
        if (!co_await to_client_->push(std::move(frame))) co_return;  // the client is gone
    }
    co_await to_client_->push(Frame{Frame::StreamClose{stream_id_}});
}

net::awaitable<void> VisitorStream::client_to_visitor() {
    std::vector<Bytes> batch;
    std::vector<net::const_buffer> buffers;
    // Everything the client sent meanwhile goes out in one gathered write.
    while (co_await to_visitor_->pop(batch, 64)) {
        buffers.clear();
        for (const auto& chunk : batch) {
            if (!chunk.empty()) buffers.emplace_back(chunk.data(), chunk.size());
        }
        auto [ec, n] =
            co_await net::async_write(socket_, buffers, net::as_tuple(net::use_awaitable));
        batch.clear();
        if (ec) {
            log("stream {}: visitor write: {}", stream_id_, ec.message());
            // Nobody will read the rest; later client data is dropped.
            to_visitor_->abort();
            co_return;
        }
    }
    // The client closed its side: the visitor sees the end of its answer.
    boost::system::error_code ignored;
    socket_.shutdown(net::ip::tcp::socket::shutdown_send, ignored);
}

void VisitorStream::abort() {
    to_visitor_->abort();
    net::post(socket_.get_executor(), [self = shared_from_this()] {
        boost::system::error_code ignored;
        self->socket_.close(ignored);
    });
}

}  // namespace devrelay
