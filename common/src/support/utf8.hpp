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

// Judges the sequence starting at bytes[at]; `at` must be inside `bytes`. A position
// rather than a suffix, so a loop over a whole text makes no view per sequence.
Utf8Sequence next_utf8_sequence(std::string_view bytes, std::size_t at = 0) noexcept;

// Decodes bytes as UTF-8, replacing every invalid sequence with U+FFFD the way
// the WHATWG decoder does (maximal subpart: one replacement per broken sequence).
std::string decode_utf8_lossy(std::string_view bytes);
void append_utf8_lossy(std::string& out, std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// Number of code points in valid UTF-8 text (continuation bytes are not counted).
std::size_t utf8_length(std::string_view text);

}  // namespace varnolink
