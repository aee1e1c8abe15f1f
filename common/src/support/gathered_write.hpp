#pragma once

#include <cstddef>
#include <span>
#include <utility>

#include <boost/system/error_code.hpp>

#include "support/net.hpp"
#include "support/platform_gathered_send.hpp"

namespace varnolink {

// Writes every byte of `buffers` to `socket`, in order; the buffers are
// consumed as they go (the span's contents are changed).
//
// net::async_write hands the kernel at most 16 buffers per system call and goes
// through the event loop after each, so a batch of 500 frames would cost dozens
// of calls and trips. Here the kernel takes as many as it accepts in one call,
// at once when the socket has room, and the event loop is only asked to wait
// when it has none. Returns the error, if any, and the bytes written.
inline net::awaitable<std::pair<boost::system::error_code, std::size_t>> write_gathered(
    net::ip::tcp::socket& socket, std::span<net::const_buffer> buffers) {
    boost::system::error_code ec;
    // Only the immediate sends depend on it; Asio's waits work in either mode.
    // Set once: the mode stays, and setting it costs a system call.
    if (!socket.non_blocking()) {
        socket.non_blocking(true, ec);
        if (ec) co_return std::pair{ec, std::size_t{0}};
    }
    std::size_t total = 0;
    bool wait_for_room = false;
    for (;;) {
        // Empty buffers at the front add nothing.
        while (!buffers.empty() && buffers.front().size() == 0) buffers = buffers.subspan(1);
        if (buffers.empty()) break;
        std::size_t sent = 0;
        if (wait_for_room) {
            std::tie(ec, sent) =
                co_await socket.async_write_some(buffers, net::as_tuple(net::use_awaitable));
        } else {
            sent = send_gathered_now(socket, buffers, ec);
        }
        wait_for_room = ec == net::error::would_block;
        if (wait_for_room) continue;
        if (ec) co_return std::pair{ec, total};
        // A send that takes nothing from a non-empty write would repeat forever.
        if (sent == 0) {
            co_return std::pair{make_error_code(boost::system::errc::io_error), total};
        }
        total += sent;
        // Drop what was sent: whole buffers, then the front of a partly sent one.
        while (sent > 0) {
            net::const_buffer& front = buffers.front();
            if (sent >= front.size()) {
                sent -= front.size();
                buffers = buffers.subspan(1);
            } else {
                front += sent;
                sent = 0;
            }
        }
    }
    co_return std::pair{ec, total};
}

}  // namespace varnolink
