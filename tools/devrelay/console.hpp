#pragma once

#include <string_view>
#include <utility>

#include <fmt/core.h>

namespace devrelay {

// One whole line on stdout, flushed at once: scripts and tests wait for these.
// Thread safety: callable from any thread; lines never interleave.
void print_line(std::string_view line);

// Logging on stderr, only when enabled (--verbose).
void enable_logging(bool on);
bool logging_enabled();
void log_line(std::string_view line);

template <class... Args>
void log(fmt::format_string<Args...> format, Args&&... args) {
    if (logging_enabled()) log_line(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace devrelay
