#include "support/platform_receive_window.hpp"

namespace varnolink {

// Windows tunes its receive window itself from the first bytes on.
void open_receive_window(boost::asio::ip::tcp::socket&) {}

}  // namespace varnolink
