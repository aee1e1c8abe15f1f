#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "client_session.hpp"
#include "relay_options.hpp"
#include "support/net.hpp"

namespace devrelay {

// The client listener on 127.0.0.1 and the sessions it started.
//
// Thread safety: accept_loop() runs on the acceptor's strand; shutdown() may
// be called from any thread.
class RelayServer {
public:
    RelayServer(net::io_context& io, RelayOptions options);

    // Binds and listens; the error when the port cannot be had.
    boost::system::error_code listen();
    std::uint16_t port() const;

    // Accepts clients until shutdown(); run it on acceptor_executor().
    net::awaitable<void> accept_loop();
    net::any_io_executor acceptor_executor() { return acceptor_.get_executor(); }

    // Stops accepting and ends every session, so the pool runs out of work.
    void shutdown();

private:
    net::io_context& io_;
    const RelayOptions options_;
    net::ip::tcp::acceptor acceptor_;
    std::atomic<std::uint64_t> next_client_{1};

    std::mutex mutex_;  // guards sessions_ and stopping_
    std::vector<std::weak_ptr<ClientSession>> sessions_;
    bool stopping_ = false;
};

}  // namespace devrelay
