/*
 * Copies the arguments unchanged and ignores SIGPIPE for the whole process.
 */
#include <algorithm>
#include <csignal>

#include "support/platform_process.hpp"

namespace varnolink {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    // With argc 0 both iterators equal argv, which gives an empty list.
    return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

void ignore_broken_pipe_signal() {
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace varnolink
