#include "support/platform_send_backlog.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "support/net.hpp"

namespace varnolink {
namespace {

using net::ip::tcp;

// Writes to a peer that never reads until the socket takes no more, and
// returns how many bytes it took.
std::size_t bytes_taken_by_stalled_peer(bool limited) {
    net::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(net::ip::address_v4::loopback(), 0));
    // A small receive window, as a slow relay would advertise.
    acceptor.set_option(net::socket_base::receive_buffer_size(64 * 1024));
    tcp::socket sender(io);
    sender.connect(acceptor.local_endpoint());
    tcp::socket stalled = acceptor.accept();
    if (limited) limit_send_backlog(sender);
    sender.non_blocking(true);

    const std::vector<char> block(256 * 1024, 'x');
    std::size_t taken = 0;
    for (int attempt = 0; attempt < 256; ++attempt) {
        boost::system::error_code ec;
        const std::size_t sent = sender.write_some(net::buffer(block), ec);
        taken += sent;
        if (ec == net::error::would_block) break;
        EXPECT_FALSE(ec) << ec.message();
    }
    return taken;
}

TEST(SendBacklog, AStalledPeerHoldsOnlyAShortQueueInTheKernel) {
    const std::size_t unlimited = bytes_taken_by_stalled_peer(false);
    const std::size_t limited = bytes_taken_by_stalled_peer(true);
    // What is in flight fills the peer's window; only a short queue waits
    // behind it. Without the limit the kernel keeps taking megabytes.
    EXPECT_LT(limited, 512u * 1024) << "without the limit: " << unlimited;
    EXPECT_GT(unlimited, 2 * limited);
}

}  // namespace
}  // namespace varnolink
