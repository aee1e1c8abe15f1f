#include "support/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnolink {
namespace {

const std::string replacement_character = "\xEF\xBF\xBD";

TEST(Utf8Lossy, InvalidBytesBecomeReplacementsWhereverTheyFall) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const std::string eight = "abcdefgh";
    const std::vector<Case> cases = {
        {"", ""},
        {eight + eight, eight + eight},
        // A bad byte before, at and after each eight-byte boundary.
        {"abcdef\xFFgh" + eight, "abcdef" + replacement_character + "gh" + eight},
        {"abcdefg\xFF" + eight, "abcdefg" + replacement_character + eight},
        {eight + "\xFF" + eight, eight + replacement_character + eight},
        {eight + "a\xFF", eight + "a" + replacement_character},
        // Valid multi-byte sequences pass, also across a boundary.
        {"abcdef\xC3\xA9gh", "abcdef\xC3\xA9gh"},
        {"abcdefg\xE2\x82\xAC" + eight, "abcdefg\xE2\x82\xAC" + eight},
        // A truncated sequence is one replacement, the byte after it kept.
        {eight + "\xE2\x82" + "z", eight + replacement_character + "z"},
        {eight + "\xE2\x82", eight + replacement_character},
        // Surrogates and overlong forms are not text.
        {"\xED\xA0\x80", replacement_character + replacement_character + replacement_character},
        {"\xC0\xAF", replacement_character + replacement_character},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode_utf8_lossy(c.input), c.expected) << "input of " << c.input.size();
        std::string appended = "kept";
        append_utf8_lossy(appended, c.input);
        EXPECT_EQ(appended, "kept" + c.expected);
    }
}

TEST(Utf8Sequence, EachLeadByteRangeIsJudgedAtItsEdges) {
    struct Case {
        std::string bytes;
        Utf8Sequence expected;
    };
    const std::vector<Case> cases = {
        // One byte: ASCII, then bytes that cannot start a sequence.
        {"\x00", {1, true, false}},
        {"\x7Fz", {1, true, false}},
        {"\x80", {1, false, false}},
        {"\xBF", {1, false, false}},
        {"\xC0\x80", {1, false, false}},  // overlong two-byte lead
        {"\xC1\xBF", {1, false, false}},
        {"\xF5\x80\x80\x80", {1, false, false}},  // above U+10FFFF
        {"\xFF", {1, false, false}},
        // Two bytes.
        {"\xC2\x80", {2, true, false}},
        {"\xDF\xBFz", {2, true, false}},
        {"\xC2\x7F", {1, false, false}},
        {"\xC2\xC0", {1, false, false}},
        {"\xC2", {1, false, true}},
        // Three bytes, with E0's and ED's narrower second byte.
        {"\xE0\xA0\x80", {3, true, false}},
        {"\xE0\x9F\x80", {1, false, false}},  // overlong
        {"\xE1\x80\x80", {3, true, false}},
        {"\xED\x9F\xBF", {3, true, false}},
        {"\xED\xA0\x80", {1, false, false}},  // surrogate
        {"\xEF\xBF\xBF", {3, true, false}},
        {"\xE2\x82z", {2, false, false}},
        {"\xE2\x82", {2, false, true}},
        {"\xE2", {1, false, true}},
        // Four bytes, with F0's and F4's narrower second byte.
        {"\xF0\x90\x80\x80", {4, true, false}},
        {"\xF0\x8F\x80\x80", {1, false, false}},  // overlong
        {"\xF4\x8F\xBF\xBF", {4, true, false}},   // U+10FFFF
        {"\xF4\x90\x80\x80", {1, false, false}},  // above U+10FFFF
        {"\xF1\x80\x80\x7F", {3, false, false}},
        {"\xF1\x80\x80", {3, false, true}},
    };
    for (const Case& c : cases) {
        const Utf8Sequence got = next_utf8_sequence(c.bytes);
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        EXPECT_EQ(got.length, c.expected.length);
        EXPECT_EQ(got.well_formed, c.expected.well_formed);
        EXPECT_EQ(got.truncated, c.expected.truncated);
        // Every other entry point agrees with the one judgement.
        const std::string one = c.bytes.substr(0, got.length);
        EXPECT_EQ(is_valid_utf8(one), got.well_formed);
        EXPECT_EQ(decode_utf8_lossy(one), got.well_formed ? one : replacement_character);
    }
}

}  // namespace
}  // namespace varnolink
