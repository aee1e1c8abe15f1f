/*
 * Accepts clients on a loopback port and runs one session coroutine for each, on a strand of its
 * own. listen() has to succeed before accept_loop() starts. Sessions are remembered only through
 * weak pointers, so the list does not keep a finished one alive; shutdown() ends those that still
 * exist, and the stopping_ flag turns away a connection that was accepted too late to be in the
 * list.
 */
#include "relay_server.hpp"

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "console.hpp"
#include "support/platform_listener.hpp"

namespace devrelay {

RelayServer::RelayServer(net::io_context& io, RelayOptions options)
    : io_(io), options_(std::move(options)), acceptor_(net::make_strand(io)) {}

boost::system::error_code RelayServer::listen() {
    boost::system::error_code ec;
    const net::ip::tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), options_.port);
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) varnolink::claim_port_exclusively(acceptor_, ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
    return ec;
}

std::uint16_t RelayServer::port() const {
    boost::system::error_code ec;
    // Asks the socket rather than the options, because port 0 lets the system pick the number.
    return acceptor_.local_endpoint(ec).port();
}

net::awaitable<void> RelayServer::accept_loop() {
    for (;;) {
        // The new socket is bound to this strand, and run() is spawned on it below, so the
        // session's handlers never run concurrently even with several pool threads.
        net::any_io_executor strand = net::make_strand(io_);
        boost::system::error_code ec;
        net::ip::tcp::socket socket =
            co_await acceptor_.async_accept(strand, net::redirect_error(net::use_awaitable, ec));
        if (ec) {
            if (ec == net::error::operation_aborted || !acceptor_.is_open()) co_return;
            log("accept: {}", ec.message());
            // The pause keeps an accept error that persists from turning this loop into a busy
            // spin.
            net::steady_timer pause(acceptor_.get_executor(), std::chrono::milliseconds(50));
            co_await pause.async_wait(net::as_tuple(net::use_awaitable));
            continue;
        }
        boost::system::error_code ignored;
        const auto peer = socket.remote_endpoint(ignored);
        auto id = fmt::format("c-{}", next_client_++);
        log("{}: connected from {}:{}", id, peer.address().to_string(), peer.port());
        auto session = std::make_shared<ClientSession>(std::move(socket), io_.get_executor(),
                                                       options_, std::move(id));
        {
            std::lock_guard lock(mutex_);
            if (stopping_) co_return;
            std::erase_if(sessions_, [](const auto& s) { return s.expired(); });
            sessions_.push_back(session);
        }
        // The completion handler holds the shared pointer, which keeps the session alive until
        // run() has finished.
        net::co_spawn(strand, session->run(), [session](std::exception_ptr e) {
            if (!e) return;
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                log("session failed: {}", ex.what());
            }
        });
    }
}

void RelayServer::shutdown() {
    std::vector<std::shared_ptr<ClientSession>> live;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (auto& weak : sessions_) {
            if (auto s = weak.lock()) live.push_back(std::move(s));
        }
        sessions_.clear();
    }
    // The acceptor belongs to its strand, so the close is posted there; a pending accept then ends
    // with operation_aborted, which makes accept_loop() return.
    net::post(acceptor_.get_executor(), [this] {
        boost::system::error_code ignored;
        acceptor_.close(ignored);
    });
    for (auto& session : live) session->shutdown();
}

}  // namespace devrelay
