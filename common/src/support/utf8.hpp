#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varnolink {

// The sequence at the front of some bytes, as the UTF-8 rules judge it
// (overlong forms, surrogates and values above U+10FFFF are ill-formed).
struct Utf8Sequence {
    // Bytes the sequence takes: the whole of a well-formed one; for an
    // ill-formed one its maximal invalid prefix (at least 1), which a lossy
    // decoder turns into one U+FFFD.
    std::size_t length = 0;
    bool well_formed = false;
    // Ill-formed only because the bytes end inside it: more bytes could still
    // complete it.
    bool truncated = false;
};

// Judges the sequence starting at bytes[0]; `bytes` must not be empty.
inline Utf8Sequence next_utf8_sequence(std::string_view bytes) noexcept {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0x80) return {1, true, false};
    std::size_t need = 0;  // continuation bytes after the lead
    // The range the first continuation byte must fall in; later ones are 80..BF.
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return {1, false, false};
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (k >= bytes.size()) return {k, false, true};
        const auto b = static_cast<unsigned char>(bytes[k]);
        if (b < lo || b > hi) return {k, false, false};
        lo = 0x80;
        hi = 0xBF;
    }
    return {need + 1, true, false};
}

// Decodes bytes as UTF-8, replacing every invalid sequence with U+FFFD the way
// the WHATWG decoder does (maximal subpart: one replacement per broken sequence).
std::string decode_utf8_lossy(std::string_view bytes);
void append_utf8_lossy(std::string& out, std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// Number of code points in valid UTF-8 text (continuation bytes are not counted).
std::size_t utf8_length(std::string_view text);

}  // namespace varnolink
