#include "support/utf8.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

namespace varnolink {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

}  // namespace

// Defined here, beside the loops that run it over every byte of a body, so that they
// get it inlined; the parsers that meet a non-ASCII byte now and then call it.
Utf8Sequence next_utf8_sequence(std::string_view bytes, std::size_t at) noexcept {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80) return {1, true, false};
    if (lead < 0xC2 || lead > 0xF4) return {1, false, false};
    // Continuation bytes after the lead, and the range the first of them must fall in
    // (later ones are 80..BF): E0 and F0 rule out overlong forms, ED surrogates, F4
    // values above U+10FFFF.
    std::size_t need = 1;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (lead >= 0xF0) {
        need = 3;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else if (lead >= 0xE0) {
        need = 2;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    }
    const std::size_t available = bytes.size() - at - 1;
    if (available == 0) return {1, false, true};
    const auto first = static_cast<unsigned char>(bytes[at + 1]);
    if (first < lo || first > hi) return {1, false, false};
    for (std::size_t k = 2; k <= need; ++k) {
        if (k > available) return {k, false, true};
        if ((static_cast<unsigned char>(bytes[at + k]) & 0xC0) != 0x80) return {k, false, false};
    }
    return {need + 1, true, false};
}

void append_utf8_lossy(std::string& out, std::string_view s) {
    // Decoded into a scratch buffer with room for the worst case (every byte a
    // three-byte replacement character), then appended in one piece: no
    // capacity check or call per character. It runs over every captured chunk,
    // binary bodies included. The thread keeps the scratch buffer for
    // chunk-sized input; a larger input gets one of its own, so what stays
    // behind is bounded.
    constexpr std::size_t kept_scratch_size = 192 * 1024;
    thread_local std::string kept_scratch;
    std::string own_scratch;
    std::string& scratch = 3 * s.size() <= kept_scratch_size ? kept_scratch : own_scratch;
    if (scratch.size() < 3 * s.size()) scratch.resize(3 * s.size());
    char* p = scratch.data();
    std::size_t i = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            // Plain ASCII, most captured text: up to eight bytes at a time.
            if constexpr (std::endian::native == std::endian::little) {
                if (i + 8 <= s.size()) {
                    std::uint64_t word;
                    std::memcpy(&word, s.data() + i, sizeof word);
                    // All eight are copied (the room is there); only the ASCII
                    // ones count, up to the first byte with its high bit set.
                    std::memcpy(p, &word, sizeof word);
                    const std::uint64_t high = word & 0x8080808080808080ULL;
                    const std::size_t n =
                        high == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(high)) / 8;
                    p += n;
                    i += n;
                    continue;
                }
            }
            *p++ = s[i++];
            continue;
        }
        const Utf8Sequence sequence = next_utf8_sequence(s, i);
        if (sequence.well_formed) {
            std::memcpy(p, s.data() + i, sequence.length);
            p += sequence.length;
        } else {
            std::memcpy(p, replacement_character.data(), replacement_character.size());
            p += replacement_character.size();
        }
        i += sequence.length;
    }
    out.append(scratch.data(), static_cast<std::size_t>(p - scratch.data()));
}

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    append_utf8_lossy(out, bytes);
    return out;
}

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const Utf8Sequence sequence = next_utf8_sequence(s, i);
        if (!sequence.well_formed) return false;
        i += sequence.length;
    }
    return true;
}

std::size_t utf8_length(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    }
    return n;
}

}  // namespace varnolink
