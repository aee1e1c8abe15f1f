#pragma once

#include <string>
#include <string_view>

namespace varnolink {

// Conversions at the edge of the Windows API, which takes and gives UTF-16. Invalid
// input is replaced with U+FFFD, never dropped silently.
std::wstring utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::wstring_view text);

}  // namespace varnolink
