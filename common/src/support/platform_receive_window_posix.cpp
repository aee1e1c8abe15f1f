#include "support/platform_receive_window.hpp"

#include <sys/socket.h>

namespace varnolink {

namespace {
// What Linux grows the buffer to at once when a reader asks for this many bytes.
constexpr int receive_window_hint = 1024 * 1024;
}  // namespace

void open_receive_window(boost::asio::ip::tcp::socket& socket) {
    // Asking to be woken only at 1 MiB makes Linux size the buffer for it at
    // once; the low mark goes back to 1 byte, so reads wake as before. Unlike
    // SO_RCVBUF this keeps the kernel's automatic tuning on: the buffer still
    // grows under load and costs nothing while it is empty.
    const int fd = socket.native_handle();
    int mark = receive_window_hint;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &mark, sizeof mark) != 0) return;
    mark = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &mark, sizeof mark);
}

}  // namespace varnolink
