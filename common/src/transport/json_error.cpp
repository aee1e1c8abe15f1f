/*
 * Renders a JSON error as text: to_string() leaves the position out when line is 0, while
 * debug_text() prints line and column even then.
 */
#include "transport/json_error.hpp"

#include <fmt/format.h>

#include "transport/debug_text.hpp"

namespace varnolink {

std::string JsonError::to_string() const {
    if (line == 0) return message;
    return fmt::format("{} at line {} column {}", message, line, column);
}

std::string JsonError::debug_text() const {
    std::string out = "Error(";
    append_debug_string(out, message);
    fmt::format_to(std::back_inserter(out), ", line: {}, column: {})", line, column);
    return out;
}

}  // namespace varnolink
