#include "support/utf8.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

namespace varnolink {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid sequence starting at i, or 0 and the length of its
// maximal invalid prefix in `bad` (at least 1).
std::size_t valid_sequence_length(std::string_view s, std::size_t i, std::size_t& bad) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return 1;
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        bad = 1;
        return 0;
    }
    std::size_t j = 1;
    for (; j <= need; ++j) {
        if (i + j >= s.size()) break;
        const auto b = static_cast<unsigned char>(s[i + j]);
        if (b < lo || b > hi) break;
        lo = 0x80;
        hi = 0xBF;
    }
    if (j == need + 1) return need + 1;
    bad = j;
    return 0;
}

}  // namespace

void append_utf8_lossy(std::string& out, std::string_view s) {
    // Decoded into a scratch buffer with room for the worst case (every byte a
    // three-byte replacement character), then appended in one piece: no
    // capacity check or call per character. It runs over every captured chunk,
    // binary bodies included. The thread keeps the scratch buffer for
    // chunk-sized input; a larger input gets one of its own, so what stays
    // behind is bounded.
    constexpr std::size_t kKeptScratchSize = 192 * 1024;
    thread_local std::string kept_scratch;
    std::string own_scratch;
    std::string& scratch = 3 * s.size() <= kKeptScratchSize ? kept_scratch : own_scratch;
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
        std::size_t bad = 0;
        const std::size_t n = valid_sequence_length(s, i, bad);
        if (n != 0) {
            std::memcpy(p, s.data() + i, n);
            p += n;
            i += n;
            continue;
        }
        std::memcpy(p, kReplacement.data(), kReplacement.size());
        p += kReplacement.size();
        i += bad;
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
        std::size_t bad = 0;
        const std::size_t n = valid_sequence_length(s, i, bad);
        if (n == 0) return false;
        i += n;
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
