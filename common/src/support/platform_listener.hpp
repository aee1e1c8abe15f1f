#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace varnolink {

// How a listening socket claims its port (platform_listener_posix.cpp,
// platform_listener_windows.cpp): never beside another program's live listener, and
// again at once after a restart.
//
// Set on an open acceptor before bind; a port in use then fails the bind with
// "address in use".
void claim_port_exclusively(boost::asio::ip::tcp::acceptor& acceptor,
                            boost::system::error_code& ec);

}  // namespace varnolink
