#include "support/utf8.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

namespace varnolink {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

}  // namespace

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
        const Utf8Sequence sequence = next_utf8_sequence(s.substr(i));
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
        const Utf8Sequence sequence = next_utf8_sequence(s.substr(i));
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
