#pragma once

#include <cstddef>
#include <span>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace varnolink {

// One immediate, non-waiting send of as many of `buffers` as the kernel takes
// (platform_gathered_send_posix.cpp, platform_gathered_send_windows.cpp).
//
// Asio's own gathered send hands the kernel at most 16 buffers per call; a
// batch of frames is often hundreds. Returns the bytes sent; when the socket
// has no room, 0 with `net::error::would_block`. The socket must be in
// non-blocking mode.
std::size_t send_gathered_now(boost::asio::ip::tcp::socket& socket,
                              std::span<const boost::asio::const_buffer> buffers,
                              boost::system::error_code& ec);

}  // namespace varnolink
