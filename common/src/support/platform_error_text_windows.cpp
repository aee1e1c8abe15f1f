/*
 * Words a system error by reducing it to its portable condition and looking that up in a fixed
 * table of POSIX texts. An error the table lacks keeps its own category's message.
 */
#include <string_view>

#include "support/platform_error_text.hpp"

namespace varnolink {
namespace {

using boost::system::errc::errc_t;

// The POSIX texts of the connection and port errors; the socket layer maps its own
// codes onto these conditions.
std::string_view posix_text(int condition) {
    switch (condition) {
        case errc_t::address_in_use: return "Address already in use";
        case errc_t::address_not_available: return "Cannot assign requested address";
        case errc_t::connection_refused: return "Connection refused";
        case errc_t::connection_reset: return "Connection reset by peer";
        case errc_t::connection_aborted: return "Software caused connection abort";
        case errc_t::timed_out: return "Connection timed out";
        case errc_t::network_down: return "Network is down";
        case errc_t::network_unreachable: return "Network is unreachable";
        case errc_t::host_unreachable: return "No route to host";
        case errc_t::not_connected: return "Transport endpoint is not connected";
        case errc_t::broken_pipe: return "Broken pipe";
        case errc_t::permission_denied: return "Permission denied";
        case errc_t::too_many_files_open: return "Too many open files";
        case errc_t::no_buffer_space: return "No buffer space available";
        // An empty result tells the caller that the table has no text for this condition.
        default: return {};
    }
}

}  // namespace

std::string system_error_text(const boost::system::error_code& ec) {
    // A Windows socket code such as WSAECONNREFUSED becomes the generic connection_refused here,
    // and so reads "Connection refused".
    const auto condition = ec.default_error_condition();
    // The table's numbers only have meaning in the generic category; the same value in another
    // category can be a different error.
    if (condition.category() == boost::system::generic_category()) {
        if (const auto text = posix_text(condition.value()); !text.empty()) {
            return std::string(text);
        }
    }
    return ec.message();
}

}  // namespace varnolink
