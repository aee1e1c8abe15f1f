/*
 * Builds single-quoted shell words, where only the quote character, and for fish the backslash,
 * needs treatment.
 */
#include "shell_quote.hpp"

namespace varnolink::docgen {

std::string posix_quote(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') {
            // Closes the word, adds an escaped quote and reopens it.
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

std::string fish_quote(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\\' || c == '\'') out += '\\';
        out += c;
    }
    out += '\'';
    return out;
}

}  // namespace varnolink::docgen
