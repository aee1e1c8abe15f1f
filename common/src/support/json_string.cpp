/*
 * Writes JSON string literals through the shared quoting template in its default style.
 */
#include "support/json_string.hpp"

#include "support/quoted_string.hpp"

namespace varnolink {

void append_json_string(std::string& out, std::string_view s) {
    append_quoted_string<QuotedStringStyle{}>(out, s);
}

}  // namespace varnolink
