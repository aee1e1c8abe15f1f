#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varnolink {

// Decodes bytes as UTF-8, replacing every invalid sequence with U+FFFD the way
// the WHATWG decoder does (maximal subpart: one replacement per broken sequence).
std::string decode_utf8_lossy(std::string_view bytes);
void append_utf8_lossy(std::string& out, std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// Number of code points in valid UTF-8 text (continuation bytes are not counted).
std::size_t utf8_length(std::string_view text);

}  // namespace varnolink
