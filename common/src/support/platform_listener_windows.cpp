#include <winsock2.h>

#include "support/platform_listener.hpp"

namespace varnolink {

void claim_port_exclusively(boost::asio::ip::tcp::acceptor& acceptor,
                            boost::system::error_code& ec) {
    // SO_REUSEADDR means something else on Windows: the bind would take a port another
    // program listens on, and both would get connections. SO_EXCLUSIVEADDRUSE makes
    // that bind fail, like a POSIX bind to a port in use.
    using exclusive_address_use =
        boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
    acceptor.set_option(exclusive_address_use(true), ec);
}

}  // namespace varnolink
