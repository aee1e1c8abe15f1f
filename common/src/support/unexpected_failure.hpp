#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace varnolink {

// The message of a thrown exception, for a one-line report.
std::string exception_text(const std::exception_ptr& error);

// Writes one line on stderr naming the task that failed and why. Only for what no code path
// expects (a bug): expected outcomes (a closed connection, a refused stream, a cancelled wait)
// are handled where they happen and print nothing here.
//
// Thread safety: may be called from any thread; one write per line.
void report_unexpected_failure(std::string_view what, const std::exception_ptr& error);

// A co_spawn completion handler for a task that is expected to catch everything it expects:
// whatever still escapes it is reported.
inline auto report_if_failed(const char* what) {
    return [what](const std::exception_ptr& error) {
        if (error) report_unexpected_failure(what, error);
    };
}

}  // namespace varnolink
