/*
 * Turns an exception_ptr into text by rethrowing it and catching it by type, and formats complete
 * report lines for stderr.
 */
#include "support/unexpected_failure.hpp"

#include <cstdio>

#include <fmt/core.h>

#include "support/platform_console.hpp"

namespace varnolink {

std::string exception_text(const std::exception_ptr& error) {
    try {
        // The pointer must not be null, since rethrowing a null one is undefined; report_if_failed
        // tests for that first.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        // Not derived from std::exception: nothing more to say about it.
        return "unknown exception";
    }
}

void report_unexpected_failure(std::string_view what, const std::exception_ptr& error) {
    const std::string line =
        fmt::format("varnolink: {} failed unexpectedly: {}\n", what, exception_text(error));
    write_console(stderr, line);
}

}  // namespace varnolink
