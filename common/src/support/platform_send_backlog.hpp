#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace varnolink {

// Keeps the kernel's queue of written but unsent bytes on a socket short
// (platform_send_backlog_posix.cpp, platform_send_backlog_windows.cpp).
//
// Left alone, the send buffer grows to megabytes under bulk traffic. Every
// frame written after that, a Pong or another stream's answer, waits behind
// all of it, and the queued bytes leave whenever the peer's acknowledgements
// arrive, on whichever CPU takes them. With a short queue a write only
// succeeds while the bytes can leave at once, and the rest waits in our own
// queues, where the next batch can still be gathered.
// Best effort: a platform that cannot do it leaves the socket as it is.
void limit_send_backlog(boost::asio::ip::tcp::socket& socket);

}  // namespace varnolink
