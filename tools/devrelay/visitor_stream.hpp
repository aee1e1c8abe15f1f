#pragma once

#include <cstdint>
#include <memory>

#include "batch_queue.hpp"
#include "support/net.hpp"
#include "transport/bytes.hpp"
#include "transport/frame.hpp"

namespace devrelay {

// One visitor connection on a public listener, carried to the client as one
// stream: visitor bytes go out as StreamData and the visitor's end as
// StreamClose; the client's data comes in through to_visitor(), and closing that
// queue (the client's StreamClose) half-closes the visitor once it is drained.
//
// Thread safety: run() and the socket live on the socket's strand; to_visitor()
// and abort() may be used from any thread.
class VisitorStream : public std::enable_shared_from_this<VisitorStream> {
public:
    static constexpr std::size_t read_size = 16384;
    // Client chunks waiting for a slow visitor before the session has to wait.
    static constexpr std::size_t queue_capacity = 128;

    VisitorStream(net::ip::tcp::socket socket, std::uint64_t stream_id,
                  std::shared_ptr<BatchQueue<varnolink::Frame>> to_client);

    // Both directions; ends when both have ended. Run it on the socket's executor.
    net::awaitable<void> run();

    const std::shared_ptr<BatchQueue<varnolink::Bytes>>& to_visitor() const { return to_visitor_; }
    std::uint64_t stream_id() const { return stream_id_; }
    net::any_io_executor get_executor() { return socket_.get_executor(); }

    // Ends the stream at once: queued data is dropped and the socket closes.
    void abort();

private:
    net::awaitable<void> visitor_to_client();
    net::awaitable<void> client_to_visitor();

    net::ip::tcp::socket socket_;
    const std::uint64_t stream_id_;
    std::shared_ptr<BatchQueue<varnolink::Frame>> to_client_;
    std::shared_ptr<BatchQueue<varnolink::Bytes>> to_visitor_;
};

}  // namespace devrelay
