/*
 * Extracts a readable summary of an HTTP exchange from raw chunks, without being a full HTTP
 * parser. A first chunk is decoded to valid UTF-8, cut into first line, header lines and body, and
 * its first line is split into fields. The intermediate pieces are views into the decoded text,
 * and only the final results are copied into owned strings. Later response chunks skip the parsing
 * and only extend the body.
 */
#include "agent/http_capture.hpp"

#include <vector>

#include "support/utf8.hpp"

namespace varnolink {
namespace {

constexpr std::string_view head_end = "\r\n\r\n";

// Byte length of the Unicode white-space character at the start of `s`, or 0.
// The text is valid UTF-8 (it comes from the lossy decoder).
std::size_t white_space_length(std::string_view s) {
    if (s.empty()) return 0;
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) ? 1 : 0;
    if (s.size() >= 2 && b0 == 0xC2) {
        const auto b1 = static_cast<unsigned char>(s[1]);
        return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;  // NEL, NO-BREAK SPACE
    }
    if (s.size() < 3) return 0;
    const auto b1 = static_cast<unsigned char>(s[1]);
    const auto b2 = static_cast<unsigned char>(s[2]);
    if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // OGHAM SPACE MARK
    if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // IDEOGRAPHIC SPACE
    if (b0 == 0xE2 && b1 == 0x80) {
        // EN QUAD..HAIR SPACE, LINE/PARAGRAPH SEPARATOR, NARROW NO-BREAK SPACE
        if ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) return 3;
    }
    if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;  // MEDIUM MATHEMATICAL SPACE
    return 0;
}

// Byte length of the white-space character that ends `s`, or 0.
std::size_t trailing_white_space_length(std::string_view s) {
    // Tries the last one, two and three bytes. The match must span the whole tail, so for " ab"
    // the leading space gives 1, not 3, and is not mistaken for a trailing one. A tail that starts
    // inside a character begins with a continuation byte, which never matches.
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
        const std::string_view tail = s.substr(s.size() - n);
        if (white_space_length(tail) == n) return n;
    }
    return 0;
}

std::string_view trim(std::string_view s) {
    while (const std::size_t n = white_space_length(s)) s.remove_prefix(n);
    while (const std::size_t n = trailing_white_space_length(s)) s.remove_suffix(n);
    return s;
}

// The first two white-space separated fields of a line, or nothing when it
// has fewer than two.
struct FirstTwoFields {
    std::string_view first;
    std::string_view second;
};

// The views point into the given line. "GET /a HTTP/1.1" gives "GET" and "/a"; the rest is
// ignored, and "GET" alone gives nothing.
std::optional<FirstTwoFields> first_two_fields(std::string_view line) {
    std::string_view fields[2];
    std::size_t found = 0;
    while (found < 2) {
        line = trim(line);
        if (line.empty()) return std::nullopt;
        std::size_t end = 0;
        // Stepping by single bytes is enough, because white space is recognised only at a
        // character's lead byte, so a field never ends in the middle of a character.
        while (end < line.size() && white_space_length(line.substr(end)) == 0) {
            ++end;
        }
        fields[found++] = line.substr(0, end);
        line.remove_prefix(end);
    }
    return FirstTwoFields{fields[0], fields[1]};
}

// A decoded chunk cut into its first line, its header lines and its body.
struct SplitChunk {
    std::string_view first_line;
    std::vector<std::string_view> header_lines;
    std::string_view body;
    bool has_first_line = false;
};

// Every view in the result refers to the text passed in, so that string must outlive the result.
// Text that is empty or starts with the blank-line marker has no first line.
SplitChunk split_chunk(std::string_view text) {
    SplitChunk split;
    std::string_view head = text;
    // Without the marker the whole text counts as head and the body stays empty.
    if (const std::size_t end = text.find(head_end); end != std::string_view::npos) {
        head = text.substr(0, end);
        std::string_view rest = text.substr(end + head_end.size());
        // The body runs to the next marker or, when there is none, to the end, since substr
        // accepts npos as its length.
        split.body = rest.substr(0, rest.find(head_end));
    }
    while (!head.empty()) {
        const std::size_t lf = head.find('\n');
        std::string_view line = head.substr(0, lf);
        // A carriage return is dropped only in front of a line feed, so lines ending in a bare
        // line feed work too.
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (!split.has_first_line) {
            split.first_line = line;
            split.has_first_line = true;
        } else {
            split.header_lines.push_back(line);
        }
        if (lf == std::string_view::npos) break;
        head.remove_prefix(lf + 1);
    }
    return split;
}

HeaderMap parse_headers(const std::vector<std::string_view>& lines) {
    HeaderMap headers;
    for (const std::string_view line : lines) {
        // Only the first colon separates, so "Host: a:80" gives the value "a:80". Lines without a
        // colon are skipped, and names keep their case, which makes "Host" and "host" separate
        // keys.
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        // A repeated name keeps its last value.
        headers.insert_or_assign(std::string(trim(line.substr(0, colon))),
                                 std::string(trim(line.substr(colon + 1))));
    }
    return headers;
}

}  // namespace

std::optional<std::uint16_t> parse_status_code(std::string_view field) {
    if (!field.empty() && field.front() == '+') field.remove_prefix(1);
    if (field.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : field) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checking after each digit keeps the arithmetic in range: value is at most 65535 before a
        // step, so it reaches 655359 at most, well within 32 bits. "65536" is refused, while
        // "00200" gives 200.
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::optional<CapturedRequest> capture_request(std::string_view chunk) {
    // The decoded string needs a name here, because split and fields hold views into it until the
    // result is copied.
    const std::string text = decode_utf8_lossy(chunk);
    const SplitChunk split = split_chunk(text);
    if (!split.has_first_line) return std::nullopt;
    const auto fields = first_two_fields(split.first_line);
    if (!fields) return std::nullopt;
    return CapturedRequest{std::string(fields->first), std::string(fields->second),
                           parse_headers(split.header_lines), std::string(split.body)};
}

// All checks come before the first assignment, which is what leaves the response untouched on
// failure. "HTTP/1.1 404 Not Found" stores 404.
bool capture_response(std::string_view chunk, CapturedResponse& response) {
    const std::string text = decode_utf8_lossy(chunk);
    const SplitChunk split = split_chunk(text);
    if (!split.has_first_line) return false;
    const auto fields = first_two_fields(split.first_line);
    if (!fields) return false;
    const auto status = parse_status_code(fields->second);
    if (!status) return false;
    response.status = *status;
    response.headers = parse_headers(split.header_lines);
    response.body = std::string(split.body);
    return true;
}

void append_response_body(std::string_view chunk, CapturedResponse& response) {
    // The limit is tested before the append and chunks are never cut: a body of 32767 bytes still
    // takes a whole chunk, one of 32768 takes nothing more.
    if (response.body.size() > max_kept_body_before_append) return;
    append_utf8_lossy(response.body, chunk);
}

}  // namespace varnolink
