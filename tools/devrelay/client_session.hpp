#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "relay_options.hpp"
#include "support/bounded_channel.hpp"
#include "support/net.hpp"
#include "transport/frame.hpp"
#include "transport/records.hpp"
#include "transport/transport.hpp"
#include "visitor_stream.hpp"

namespace devrelay {

// One connected client: its handshake, its public listeners (one per granted
// tunnel) and every visitor stream carried over its connection.
//
// The relay connection has one reader and one writer coroutine; everything
// that sends to the client goes through one bounded frame queue that the writer
// drains in batches. Visitor streams run on their own strands.
//
// Thread safety: everything but shutdown() runs on the session's strand (the
// executor of the client socket); shutdown() may be called from any thread.
class ClientSession : public std::enable_shared_from_this<ClientSession> {
public:
    // Frames waiting for the client before visitor reads are held back.
    static constexpr std::size_t outbound_capacity = 512;

    ClientSession(net::ip::tcp::socket socket, net::any_io_executor io, const RelayOptions& options,
                  std::string client_id);

    // The whole life of the client connection. Run it on the socket's executor.
    net::awaitable<void> run();

    // Ends the session (and every stream of it) soon.
    void shutdown();

private:
    ClientSession(net::ip::tcp::socket socket, net::any_io_executor io, const RelayOptions& options,
                  std::string client_id,
                  std::pair<varnolink::ChannelSender<varnolink::Frame>,
                            varnolink::ChannelReceiver<varnolink::Frame>>
                      outbound);

    net::awaitable<std::optional<varnolink::ClientHandshake>> read_handshake();
    // Writes one frame straight to the socket (before the transport exists),
    // optionally followed by a frame of unknown type.
    net::awaitable<bool> write_frame(varnolink::Frame frame, bool then_malformed = false);
    net::awaitable<void> refuse(std::optional<std::string> reason);
    net::awaitable<void> linger();
    // Opens one listener per requested tunnel; the answer's tunnel list, or the
    // reason the tunnels cannot be granted.
    std::variant<std::vector<varnolink::TunnelRegistrationResponse>, std::string> grant(
        const varnolink::ClientHandshake& handshake);

    net::awaitable<void> serve();
    net::awaitable<void> read_loop();
    net::awaitable<void> write_loop();
    net::awaitable<void> accept_loop(std::shared_ptr<net::ip::tcp::acceptor> acceptor,
                                     varnolink::TunnelRegistrationResponse tunnel);
    net::awaitable<void> ping_loop();
    void spawn(net::awaitable<void> task, const char* what);
    void end_session();

    net::any_io_executor executor_;  // the session's strand
    net::any_io_executor io_;        // the whole pool, for new strands
    const RelayOptions& options_;
    const std::string client_id_;

    net::ip::tcp::socket socket_;  // until the transport takes it over
    std::optional<varnolink::TransportReader> reader_;
    std::optional<varnolink::TransportWriter> writer_;
    // Everything that sends to the client holds a copy of the sending end; the
    // writer drains the receiving end in batches.
    varnolink::ChannelSender<varnolink::Frame> outbound_;
    varnolink::ChannelReceiver<varnolink::Frame> outbound_queue_;

    std::vector<std::shared_ptr<net::ip::tcp::acceptor>> listeners_;
    std::vector<varnolink::TunnelRegistrationResponse> tunnels_;
    std::unordered_map<std::uint64_t, std::shared_ptr<VisitorStream>> streams_;
    std::uint64_t next_stream_id_ = 1;
    net::steady_timer ping_timer_;
    bool ended_ = false;
};

}  // namespace devrelay
