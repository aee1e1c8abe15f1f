#include "support/platform_listener.hpp"

namespace varnolink {

void claim_port_exclusively(boost::asio::ip::tcp::acceptor& acceptor,
                            boost::system::error_code& ec) {
    // Passes over connections of an earlier run still in TIME_WAIT; a live listener
    // still makes the bind fail.
    acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
}

}  // namespace varnolink
