/*
 * Runs one table of inputs through both quoting functions, each row holding the exact word
 * expected from either shell. The two test bodies share the rows, so a new input is checked for
 * both.
 */
#include "shell_quote.hpp"

#include <gtest/gtest.h>

#include <string>

namespace varnolink::docgen {
namespace {

struct QuoteCase {
    const char* name;
    std::string input;
    std::string posix;
    std::string fish;
};

class ShellQuoteTest : public testing::TestWithParam<QuoteCase> {};

TEST_P(ShellQuoteTest, PosixQuote) {
    EXPECT_EQ(posix_quote(GetParam().input), GetParam().posix);
}

TEST_P(ShellQuoteTest, FishQuote) {
    EXPECT_EQ(fish_quote(GetParam().input), GetParam().fish);
}

// For it's, the POSIX word is three pieces the shell joins, 'it' then \' then 's', while fish
// keeps one quoted word with the quote escaped inside.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShellQuoteTest,
    testing::Values(QuoteCase{"empty", "", "''", "''"},
                    QuoteCase{"plain", "Print help", "'Print help'", "'Print help'"},
                    QuoteCase{"specials_stay_literal", "`x` $y \"z\" (a)", "'`x` $y \"z\" (a)'",
                              "'`x` $y \"z\" (a)'"},
                    QuoteCase{"apostrophe", "it's", "'it'\\''s'", "'it\\'s'"},
                    // fish reads a backslash inside single quotes as an escape.
                    QuoteCase{"backslash", "a\\b", "'a\\b'", "'a\\\\b'"}),
    [](const testing::TestParamInfo<QuoteCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnolink::docgen
