#include "agent/console_output.hpp"

#include <cstdio>

#include "support/platform_console.hpp"

namespace varnolink {

// Each line is one write_console call, which keeps it whole among threads and flushes it
// at once, so the log stays live on a pipe. A console that cannot be written is ignored:
// the tunnel keeps running.
void print_stdout(std::string_view text) {
    write_console(stdout, text);
}
void print_stderr(std::string_view text) {
    write_console(stderr, text);
}

}  // namespace varnolink
