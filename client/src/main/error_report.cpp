/*
 * Lays out an error and its causes as text and writes it to standard error. The layout is a
 * function of its own, so it can be compared as a string.
 */
#include "main/error_report.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <string_view>

#include "support/platform_console.hpp"

namespace varnolink {
namespace {

// Appends `text` after `lead`; further lines of the text start in the column
// where its first line began.
void append_aligned(std::string& out, std::string_view lead, std::string_view text) {
    out += lead;
    const std::string indent(lead.size(), ' ');
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        // On the last line end is npos, and substr cuts the oversized length to what is left.
        out += text.substr(start, end - start);
        out += '\n';
        if (end == std::string_view::npos) break;
        start = end + 1;
        out += indent;
    }
}

}  // namespace

std::string format_error_report(const Error& error) {
    std::string out = fmt::format("Error: {}\n", error.message);
    if (error.causes.empty()) return out;
    out += "\nCaused by:\n";
    if (error.causes.size() == 1) {
        append_aligned(out, "    ", error.causes.front());
        return out;
    }
    for (std::size_t i = 0; i < error.causes.size(); ++i) {
        // The number is padded to five places, so with ": " the lead is seven characters wide for
        // 0 and 10 alike, and continuation lines are indented by seven.
        append_aligned(out, fmt::format("{:>5}: ", i), error.causes[i]);
    }
    return out;
}

void print_error_report(const Error& error) {
    const std::string report = format_error_report(error);
    write_console(stderr, report);
}

}  // namespace varnolink
