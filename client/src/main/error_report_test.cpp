/*
 * Compares whole error reports with the expected text, spaces and line breaks included. The cases
 * cover no cause, one cause and several, since each takes a different path through the formatter,
 * and causes that span several lines.
 */
#include "main/error_report.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnolink {
namespace {

struct ReportCase {
    std::string name;
    Error error;
    std::string expected;
};

TEST(ErrorReport, Layout) {
    // Eleven causes are the fewest that reach a two-digit number, as counting starts at 0. The
    // last lead is "   10: ", one space shorter than "    9: ", so the colons stay in one column.
    std::vector<std::string> eleven;
    for (int i = 0; i < 11; ++i) eleven.push_back("cause " + std::to_string(i));

    const std::vector<ReportCase> cases = {
        {"no causes", Error("Could not determine config directory"),
         "Error: Could not determine config directory\n"},
        {"one cause", Error("IO error: connection refused", {"Connection refused (os error 111)"}),
         "Error: IO error: connection refused\n"
         "\n"
         "Caused by:\n"
         "    Connection refused (os error 111)\n"},
        {"several causes", Error("outer", {"middle", "inner"}),
         "Error: outer\n"
         "\n"
         "Caused by:\n"
         "    0: middle\n"
         "    1: inner\n"},
        {"two-digit numbers stay right-aligned", Error("outer", eleven),
         "Error: outer\n\nCaused by:\n"
         "    0: cause 0\n    1: cause 1\n    2: cause 2\n    3: cause 3\n    4: cause 4\n"
         "    5: cause 5\n    6: cause 6\n    7: cause 7\n    8: cause 8\n    9: cause 9\n"
         "   10: cause 10\n"},
        {"multi-line single cause", Error("outer", {"first line\nsecond line"}),
         "Error: outer\n"
         "\n"
         "Caused by:\n"
         "    first line\n"
         "    second line\n"},
        {"multi-line numbered cause", Error("outer", {"one\ntwo\nthree", "last"}),
         "Error: outer\n"
         "\n"
         "Caused by:\n"
         "    0: one\n"
         "       two\n"
         "       three\n"
         "    1: last\n"},
    };
    // The trace names the failing case, as all of them share one assertion.
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format_error_report(c.error), c.expected);
    }
}

}  // namespace
}  // namespace varnolink
