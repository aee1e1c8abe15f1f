#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace varnolink {

// Lets a connected socket's receive buffer start large
// (platform_receive_window_posix.cpp, platform_receive_window_windows.cpp).
//
// A reader that takes every byte as soon as it arrives keeps the kernel's
// receive buffer small, since the buffer only grows while data waits in it.
// The sender then runs out of window on every burst, and each read's window
// update makes the kernel push the sender's pending data from inside that read.
// Best effort: a platform that cannot do it leaves the socket as it is.
void open_receive_window(boost::asio::ip::tcp::socket& socket);

}  // namespace varnolink
