#pragma once

#include <string>
#include <vector>

namespace varnolink {

// Process set-up that differs between POSIX and Windows (platform_process_posix.cpp,
// platform_process_windows.cpp).

// The command-line arguments after the program name, as UTF-8. Windows hands `argv` over
// in the ANSI code page, which cannot hold most characters; the UTF-16 command line
// the system keeps can.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// A write to a closed pipe or socket fails with an error instead of ending the process.
// Windows has no such signal.
void ignore_broken_pipe_signal();

}  // namespace varnolink
