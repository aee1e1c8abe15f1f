#include "support/platform_gathered_send.hpp"

#include <algorithm>

namespace varnolink {

namespace {
// WSASend takes an array of buffers of any length; Asio passes at most 64.
constexpr std::size_t max_pieces_per_send = 64;
}  // namespace

std::size_t send_gathered_now(boost::asio::ip::tcp::socket& socket,
                              std::span<const boost::asio::const_buffer> buffers,
                              boost::system::error_code& ec) {
    return socket.write_some(buffers.first(std::min(buffers.size(), max_pieces_per_send)), ec);
}

}  // namespace varnolink
