#pragma once

#include <string>

#include <boost/system/error_code.hpp>

namespace varnolink {

// The text shown for a system error (platform_error_text_posix.cpp,
// platform_error_text_windows.cpp). POSIX: the system's own text. Windows words the
// socket errors differently (and Wine has no words for some), so there the errors a
// user meets with connections and ports read as on POSIX, and the rest keep the
// system's text.
std::string system_error_text(const boost::system::error_code& ec);

}  // namespace varnolink
