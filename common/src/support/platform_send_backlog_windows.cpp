#include "support/platform_send_backlog.hpp"

namespace varnolink {

// Windows sizes its send backlog from the connection's measured rate itself
// ("ideal send backlog"), so there is nothing to set.
void limit_send_backlog(boost::asio::ip::tcp::socket&) {}

}  // namespace varnolink
