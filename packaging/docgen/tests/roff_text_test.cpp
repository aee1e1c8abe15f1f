/*
 * Checks roff_escape() against a table of inputs and exact outputs. Every row runs through the
 * same parameterised body, so covering another escape takes one more row.
 */
#include "roff_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace varnolink::docgen {
namespace {

struct RoffCase {
    // Becomes the suffix of the generated test name, so it must be unique and hold only letters,
    // digits and underscores.
    const char* name;
    std::string input;
    std::string expected;
};

class RoffEscapeTest : public testing::TestWithParam<RoffCase> {};

TEST_P(RoffEscapeTest, PrintsTheTextAsWritten) {
    EXPECT_EQ(roff_escape(GetParam().input), GetParam().expected);
}

// Some literals are split because a hex escape takes in every hex digit after it: \xFF followed
// directly by b would read as one longer escape. In the three-byte row, E2 9C 93 contributes 0x2,
// 0x1C and 0x13, which combine to 0x2713.
INSTANTIATE_TEST_SUITE_P(
    Cases, RoffEscapeTest,
    testing::Values(RoffCase{"plain", "Local port to forward traffic to",
                             "Local port to forward traffic to"},
                    RoffCase{"option_hyphens", "--inspect-port", "\\-\\-inspect\\-port"},
                    RoffCase{"arrow", "a -> b", "a \\-> b"},
                    RoffCase{"backslash", "C:\\dir", "C:\\(rsdir"},
                    RoffCase{"backticks", "`myapp`", "\\(gamyapp\\(ga"},
                    RoffCase{"apostrophe_and_quote", "it's \"x\"", "it\\(aqs \\(dqx\\(dq"},
                    // A leading dot or apostrophe would start a request line.
                    RoffCase{"leading_dot", ".hidden", "\\&.hidden"},
                    RoffCase{"leading_apostrophe", "'x", "\\(aqx"},
                    RoffCase{"dot_after_newline", "a\n.b", "a\n\\&.b"},
                    RoffCase{"inner_dot", "e.g. x", "e.g. x"},
                    RoffCase{"two_byte_utf8", "caf\xC3\xA9", "caf\\[u00E9]"},
                    RoffCase{"three_byte_utf8", "\xE2\x9C\x93 ok", "\\[u2713] ok"},
                    RoffCase{"four_byte_utf8", "\xF0\x9F\x9A\x80", "\\[u1F680]"},
                    RoffCase{"broken_utf8",
                             "a\xFF"
                             "b",
                             "a\\[uFFFD]b"},
                    RoffCase{"tab_and_controls",
                             "a\tb\x01"
                             "c",
                             "a bc"}),
    [](const testing::TestParamInfo<RoffCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnolink::docgen
