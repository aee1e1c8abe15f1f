/*
 * Checks on a loopback connection that open_receive_window leaves a connected socket with a
 * receive buffer of at least 1 MiB and a low-water mark of 1, then confirms with poll and a read
 * that a single byte wakes it.
 */
#include "support/platform_receive_window.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "support/net.hpp"

namespace varnolink {
namespace {

using net::ip::tcp;

int socket_option(tcp::socket& socket, int name) {
    int value = 0;
    socklen_t length = sizeof value;
    EXPECT_EQ(::getsockopt(socket.native_handle(), SOL_SOCKET, name, &value, &length), 0);
    return value;
}

TEST(ReceiveWindow, StartsLargeAndStillWakesOnTheFirstByte) {
    net::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(net::ip::address_v4::loopback(), 0));
    tcp::socket local(io);
    local.connect(acceptor.local_endpoint());
    tcp::socket service = acceptor.accept();
    const int before = socket_option(local, SO_RCVBUF);

    open_receive_window(local);

    EXPECT_GE(socket_option(local, SO_RCVBUF), 1024 * 1024) << "was " << before;
    EXPECT_EQ(socket_option(local, SO_RCVLOWAT), 1);
    // One byte must make the socket readable, as before: a low mark left high
    // would hold small answers back.
    const char byte = 'x';
    service.write_some(net::buffer(&byte, 1));
    pollfd watch{local.native_handle(), POLLIN, 0};
    // The wait is limited to 5 seconds, and ASSERT leaves the test on a timeout, since the
    // blocking read_some below could otherwise hang.
    ASSERT_EQ(::poll(&watch, 1, 5000), 1);
    EXPECT_TRUE(watch.revents & POLLIN);
    char got = 0;
    EXPECT_EQ(local.read_some(net::buffer(&got, 1)), 1u);
    EXPECT_EQ(got, 'x');
}

}  // namespace
}  // namespace varnolink
