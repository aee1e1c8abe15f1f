#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace varnolink {

// ANSI SGR codes used on the console.
enum class Sgr : int {
    Bold = 1,
    Dim = 2,
    Underline = 4,
    Red = 31,
    Yellow = 33,
    Cyan = 36,
    BrightRed = 91,
    BrightGreen = 92,
    BrightYellow = 93,
    BrightCyan = 96,
    BrightWhite = 97,
};

// Whether colour may be written, from the environment and whether standard
// output is a terminal: CLICOLOR_FORCE (not "0") forces it on, else NO_COLOR
// turns it off, else it follows the terminal unless CLICOLOR is "0".
bool decide_color(const char* clicolor_force, const char* no_color, const char* clicolor,
                  bool stdout_is_terminal);

// The process-wide decision, taken once from the real environment.
bool color_enabled();

// text padded with spaces to `width` code points (never cut), wrapped in the
// SGR sequence of `codes` when colour is enabled; the padding sits inside the
// sequence so that it carries the emphasis too.
std::string styled(std::string_view text, std::initializer_list<Sgr> codes, std::size_t width = 0);
std::string styled(bool color, std::string_view text, std::initializer_list<Sgr> codes,
                   std::size_t width = 0);

}  // namespace varnolink
