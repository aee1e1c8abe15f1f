#include "agent/console_output.hpp"

#include <cstdio>

namespace varnolink {
namespace {

// The C library locks the stream for the whole fwrite call, so a line is
// never split by another thread's output; flushing right away keeps the log
// live when standard output is a pipe. A console that cannot be written is
// ignored: the tunnel keeps running.
void print(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace

void print_stdout(std::string_view text) {
    print(stdout, text);
}
void print_stderr(std::string_view text) {
    print(stderr, text);
}

}  // namespace varnolink
