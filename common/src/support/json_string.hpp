#pragma once

#include <string>
#include <string_view>

namespace varnolink {

// Appends s as a JSON string literal: quote and backslash escaped, \b \t \n \f \r
// for those controls, \u00xx (lower-case hex) for the other bytes below 0x20,
// everything else (0x7F and all of UTF-8 included) copied unchanged.
void append_json_string(std::string& out, std::string_view s);

}  // namespace varnolink
