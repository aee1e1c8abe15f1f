#include "support/platform_gathered_send.hpp"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>

#include <boost/asio/error.hpp>

namespace varnolink {

namespace {
// One sendmsg takes at most this many pieces; the caller sends the rest next.
constexpr std::size_t max_pieces_per_send = std::min<std::size_t>(512, IOV_MAX);
}  // namespace

std::size_t send_gathered_now(boost::asio::ip::tcp::socket& socket,
                              std::span<const boost::asio::const_buffer> buffers,
                              boost::system::error_code& ec) {
    std::array<iovec, max_pieces_per_send> pieces;
    const std::size_t count = std::min(buffers.size(), pieces.size());
    for (std::size_t i = 0; i < count; ++i) {
        // sendmsg only reads through the pointer; iovec has no const form.
        pieces[i].iov_base = const_cast<void*>(buffers[i].data());
        pieces[i].iov_len = buffers[i].size();
    }
    msghdr message{};
    message.msg_iov = pieces.data();
    message.msg_iovlen = count;
    for (;;) {
        // No SIGPIPE when the peer is gone: the error comes back as EPIPE.
        const ssize_t sent =
            ::sendmsg(socket.native_handle(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) {
            ec.clear();
            return static_cast<std::size_t>(sent);
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            ec = boost::asio::error::would_block;
        } else {
            ec.assign(errno, boost::system::system_category());
        }
        return 0;
    }
}

}  // namespace varnolink
