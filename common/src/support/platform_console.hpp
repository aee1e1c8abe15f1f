#pragma once

#include <cstdio>
#include <string_view>

namespace varnolink {

// How the program talks to its console, the one place that differs between POSIX and
// Windows (platform_console_posix.cpp, platform_console_windows.cpp).

// Sets standard output and error up once, before anything is written: on Windows they
// pass bytes through unchanged ("\n" stays "\n") and a console interprets colour sequences.
void prepare_console_streams();

// Whether standard output is an interactive terminal (a console on Windows; the null
// device is not one).
bool stdout_is_terminal();

// Writes UTF-8 `text` to `stream` (stdout or stderr) in one piece and flushes it. A
// Windows console gets the characters themselves, so that non-ASCII text shows as it
// should; pipes and files get the UTF-8 bytes everywhere. A stream that cannot be
// written is ignored.
void write_console(std::FILE* stream, std::string_view text);

}  // namespace varnolink
