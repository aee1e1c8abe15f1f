/*
 * Passes the error's own message through unchanged on POSIX systems.
 */
#include "support/platform_error_text.hpp"

namespace varnolink {

std::string system_error_text(const boost::system::error_code& ec) {
    return ec.message();
}

}  // namespace varnolink
