#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varnolink {

// Method and path come from visitors: control characters in them are shown
// as visible escapes (\x1b, \x7f, \u{9b}) so that a visitor cannot drive the
// developer's terminal. Everything else is kept as is.
std::string escape_control_characters(std::string_view text);

// One line of the live traffic log, line break included, e.g.
// "  » GET     /api/users                       200 - 12ms".
std::string traffic_log_line(bool color, std::string_view method, std::string_view path,
                             std::uint16_t status, std::uint64_t duration_ms);

}  // namespace varnolink
