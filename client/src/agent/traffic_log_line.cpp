/*
 * Builds one log line in fixed columns, with colour when asked for. Method and path are escaped
 * before styling is applied, so the styling's own codes are not escaped with them.
 */
#include "agent/traffic_log_line.hpp"

#include <fmt/format.h>

#include "support/console_style.hpp"
#include "support/utf8.hpp"

namespace varnolink {
namespace {

constexpr std::size_t method_width = 7;
constexpr std::size_t path_width = 32;

// The bounds are exclusive: 204 is green, 304 yellow, 404 red.
Sgr status_color(std::uint16_t status) {
    if (status < 300) return Sgr::BrightGreen;
    if (status < 400) return Sgr::BrightYellow;
    return Sgr::BrightRed;
}

}  // namespace

std::string escape_control_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 || b == 0x7F) {
            // A line break becomes \x0a, so a path cannot split the entry over two lines.
            out += fmt::format("\\x{:02x}", b);
        } else if (b == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // C1 controls (U+0080..U+009F): some terminals act on them too.
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
            ++i;
        } else {
            out.push_back(static_cast<char>(b));
        }
    }
    return out;
}

std::string traffic_log_line(bool color, std::string_view method, std::string_view path,
                             std::uint16_t status, std::uint64_t duration_ms) {
    const std::string shown_path = escape_control_characters(path);
    std::string line = "  ";
    line += styled(color, "\u00BB", {Sgr::Cyan});
    line += ' ';
    line += styled(color, escape_control_characters(method), {Sgr::Bold, Sgr::BrightWhite},
                   method_width);
    line += ' ';
    line += shown_path;
    // Measured on the escaped text in UTF-8 characters, not bytes: a length of 10 gets 22 spaces.
    // A path of 32 or more is kept whole and pushes the status to the right.
    if (const std::size_t length = utf8_length(shown_path); length < path_width) {
        line.append(path_width - length, ' ');
    }
    line += ' ';
    line += styled(color, std::to_string(status), {status_color(status)});
    line += fmt::format(" - {}ms\n", duration_ms);
    return line;
}

}  // namespace varnolink
