/*
 * Rebuilds the arguments from the UTF-16 command line and falls back to argv when splitting it
 * fails.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <memory>

#include "support/platform_process.hpp"
#include "support/utf16.hpp"

namespace varnolink {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    int count = 0;
    // The pointer array and its strings are one block, which the caller has to release with
    // LocalFree.
    const std::unique_ptr<LPWSTR, decltype(&LocalFree)> wide(
        CommandLineToArgvW(GetCommandLineW(), &count), &LocalFree);
    if (!wide) return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
    std::vector<std::string> arguments;
    // Index 0 is the program name.
    for (int i = 1; i < count; ++i) arguments.push_back(utf16_to_utf8(wide.get()[i]));
    return arguments;
}

void ignore_broken_pipe_signal() {}

}  // namespace varnolink
