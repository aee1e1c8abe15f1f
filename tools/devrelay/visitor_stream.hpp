#pragma once

#include <cstdint>
#include <memory>

#include <optional>

#include "support/bounded_channel.hpp"
#include "support/net.hpp"
#include "transport/bytes.hpp"
#include "transport/frame.hpp"

namespace devrelay {

// One visitor connection on a public listener, carried to the client as one
// stream: visitor bytes go out as StreamData and the visitor's end as
// StreamClose; the client's data comes in through deliver(), and end_input()
// (the client's StreamClose) half-closes the visitor once that data is written.
//
// Thread safety: run() and the socket live on the socket's strand; deliver(),
// end_input() and abort() on the client session's strand.
class VisitorStream : public std::enable_shared_from_this<VisitorStream> {
public:
    // Client chunks waiting for a slow visitor before the session has to wait.
    static constexpr std::size_t queue_capacity = 128;

    VisitorStream(net::ip::tcp::socket socket, std::uint64_t stream_id,
                  varnolink::ChannelSender<varnolink::Frame> to_client);

    // Both directions; ends when both have ended. Run it on the socket's executor.
    net::awaitable<void> run();

    // Queues client data for the visitor, waiting while 128 chunks wait already
    // (the protocol has no per-stream window, so a slow visitor holds back the
    // client connection). False once the stream no longer takes data.
    net::awaitable<bool> deliver(varnolink::Bytes data);
    // The client's end of the stream: the visitor gets what is queued, then EOF.
    void end_input() { to_visitor_tx_.reset(); }
    std::uint64_t stream_id() const { return stream_id_; }
    net::any_io_executor get_executor() { return socket_.get_executor(); }

    // Ends the stream at once: no more data is taken and the socket closes.
    void abort();

private:
    net::awaitable<void> visitor_to_client();
    net::awaitable<void> client_to_visitor();

    net::ip::tcp::socket socket_;
    const std::uint64_t stream_id_;
    varnolink::ChannelSender<varnolink::Frame> to_client_;
    // Reset by end_input() or abort(); the receiving end is client_to_visitor()'s.
    std::optional<varnolink::ChannelSender<varnolink::Bytes>> to_visitor_tx_;
    std::optional<varnolink::ChannelReceiver<varnolink::Bytes>> to_visitor_rx_;
};

}  // namespace devrelay
