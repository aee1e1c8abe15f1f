/*
 * Escapes text into roff source in a single pass over bytes. The input is repaired to valid UTF-8
 * first; bytes from 0x80 up are then decoded and written as numeric glyphs, and ASCII goes through
 * a switch that needs to know whether it stands at a line start.
 */
#include "roff_text.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "support/utf8.hpp"

namespace varnolink::docgen {
namespace {

// The code point starting at text[i] of valid UTF-8; advances i past it.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i++]);
    int extra = 0;
    char32_t value = lead;
    // The lead byte gives the length and the top bits. For C3 A9, 0xC3 & 0x1F is 3, and (3 << 6) |
    // 0x29 gives 0xE9.
    if (lead >= 0xF0) {
        extra = 3;
        value = lead & 0x07;
    } else if (lead >= 0xE0) {
        extra = 2;
        value = lead & 0x0F;
    } else if (lead >= 0xC0) {
        extra = 1;
        value = lead & 0x1F;
    }
    for (; extra > 0 && i < text.size(); --extra) {
        value = (value << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
    }
    return value;
}

}  // namespace

std::string roff_escape(std::string_view raw) {
    // Broken UTF-8 becomes U+FFFD first, so every byte sequence decodes.
    const std::string text = decode_utf8_lossy(raw);
    std::string out;
    bool line_start = true;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            out += fmt::format("\\[u{:04X}]", static_cast<std::uint32_t>(next_code_point(text, i)));
            line_start = false;
            continue;
        }
        ++i;
        switch (c) {
            case '\\': out += "\\(rs"; break;
            case '-': out += "\\-"; break;
            case '`': out += "\\(ga"; break;
            case '\'': out += "\\(aq"; break;
            case '"': out += "\\(dq"; break;
            case '\n': out += '\n'; break;
            case '\t': out += ' '; break;
            case '.':
                // The zero-width \& hides the dot from roff's control-line check without printing
                // anything.
                if (line_start) out += "\\&";
                out += '.';
                break;
            default:
                // Other control characters have no printed form.
                if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
                break;
        }
        // A dropped control character also clears this, so a dot right after one gets no \&.
        line_start = c == '\n';
    }
    return out;
}

}  // namespace varnolink::docgen
