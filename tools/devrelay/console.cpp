/*
 * Sends every line through one helper that holds a single mutex, so stdout and stderr share the
 * same lock.
 */
#include "console.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

namespace devrelay {

namespace {
std::mutex console_mutex;
std::atomic<bool> logging{false};

void write_line(std::FILE* out, std::string_view line) {
    std::lock_guard lock(console_mutex);
    std::fwrite(line.data(), 1, line.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
}
}  // namespace

void print_line(std::string_view line) {
    write_line(stdout, line);
}

// Relaxed order is enough because the flag guards no other data; a thread may just notice a change
// slightly late.
void enable_logging(bool on) {
    logging.store(on, std::memory_order_relaxed);
}
bool logging_enabled() {
    return logging.load(std::memory_order_relaxed);
}

void log_line(std::string_view line) {
    write_line(stderr, std::string("devrelay: ") + std::string(line));
}

}  // namespace devrelay
