#include <unistd.h>

#include "support/platform_console.hpp"

namespace varnolink {

void prepare_console_streams() {}

bool stdout_is_terminal() {
    return isatty(STDOUT_FILENO) == 1;
}

// The C library locks the stream for the whole fwrite call, so a line is never split by
// another thread's output; flushing right away keeps the output live on a pipe.
void write_console(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace varnolink
