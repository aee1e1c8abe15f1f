#include "support/platform_send_backlog.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace varnolink {

namespace {
// Four full chunk frames: enough that the socket never runs dry between two
// of our writes, small enough that a control frame is not held back by bulk.
constexpr int kUnsentBytesLimit = 64 * 1024;
}  // namespace

void limit_send_backlog(boost::asio::ip::tcp::socket& socket) {
#ifdef TCP_NOTSENT_LOWAT
    int limit = kUnsentBytesLimit;
    ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &limit, sizeof limit);
#else
    (void)socket;
#endif
}

}  // namespace varnolink
