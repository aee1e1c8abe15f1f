#pragma once

#include <cstddef>
#include <string>

namespace varnolink {

// A JSON reader or writer error. Reader errors carry the 1-based line and the
// column (bytes consumed on that line) at which reading stopped; writer errors
// have line 0 and no position.
struct JsonError {
    std::string message;
    std::size_t line = 0;
    std::size_t column = 0;

    // "<message> at line L column C", or the bare message without a position.
    std::string to_string() const;
    // Error("<message>", line: L, column: C)
    std::string debug_text() const;

    friend bool operator==(const JsonError&, const JsonError&) = default;
};

}  // namespace varnolink
