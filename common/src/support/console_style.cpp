/*
 * Settles from the environment and the terminal whether to colour, and pads text and wraps it in
 * codes accordingly.
 */
#include "support/console_style.hpp"

#include <cstdlib>
#include <cstring>

#include "support/platform_console.hpp"
#include "support/utf8.hpp"

namespace varnolink {

bool decide_color(const char* clicolor_force, const char* no_color, const char* clicolor,
                  bool stdout_is_terminal) {
    // Only the exact text "0" fails to force colour; an empty value forces it too.
    if (clicolor_force != nullptr && std::strcmp(clicolor_force, "0") != 0) return true;
    if (no_color != nullptr) return false;
    if (clicolor != nullptr && std::strcmp(clicolor, "0") == 0) return false;
    return stdout_is_terminal;
}

bool color_enabled() {
    // Initialised once even when threads race here, so later environment changes have no effect.
    static const bool enabled = decide_color(std::getenv("CLICOLOR_FORCE"), std::getenv("NO_COLOR"),
                                             std::getenv("CLICOLOR"), stdout_is_terminal());
    return enabled;
}

std::string styled(bool color, std::string_view text, std::initializer_list<Sgr> codes,
                   std::size_t width) {
    std::string out;
    out.reserve(text.size() + width + 16);
    if (color && codes.size() != 0) {
        out += "\x1b[";
        bool first = true;
        // Bold with Red gives "1;31" between the bracket and the m.
        for (const Sgr code : codes) {
            if (!first) out.push_back(';');
            first = false;
            out += std::to_string(static_cast<int>(code));
        }
        out.push_back('m');
    }
    out.append(text);
    const std::size_t length = utf8_length(text);
    // At width 3 a lone "é" gets two spaces, though it takes two bytes; the test keeps the
    // unsigned subtraction from wrapping.
    if (length < width) out.append(width - length, ' ');
    if (color && codes.size() != 0) out += "\x1b[0m";
    return out;
}

std::string styled(std::string_view text, std::initializer_list<Sgr> codes, std::size_t width) {
    return styled(color_enabled(), text, codes, width);
}

}  // namespace varnolink
