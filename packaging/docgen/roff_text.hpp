#pragma once

#include <string>
#include <string_view>

namespace varnolink::docgen {

// Text for roff input (a text line or a quoted macro argument) that prints as
// written: hyphens as ASCII minus so options stay searchable, quotes and
// backslashes escaped, a leading "." kept from reading as a request, and every
// character beyond ASCII as a \[uXXXX] glyph so any output device can set it.
std::string roff_escape(std::string_view text);

}  // namespace varnolink::docgen
