#include "support/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnolink {
namespace {

const std::string kReplacement = "\xEF\xBF\xBD";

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
        {"abcdef\xFFgh" + eight, "abcdef" + kReplacement + "gh" + eight},
        {"abcdefg\xFF" + eight, "abcdefg" + kReplacement + eight},
        {eight + "\xFF" + eight, eight + kReplacement + eight},
        {eight + "a\xFF", eight + "a" + kReplacement},
        // Valid multi-byte sequences pass, also across a boundary.
        {"abcdef\xC3\xA9gh", "abcdef\xC3\xA9gh"},
        {"abcdefg\xE2\x82\xAC" + eight, "abcdefg\xE2\x82\xAC" + eight},
        // A truncated sequence is one replacement, the byte after it kept.
        {eight + "\xE2\x82" + "z", eight + kReplacement + "z"},
        {eight + "\xE2\x82", eight + kReplacement},
        // Surrogates and overlong forms are not text.
        {"\xED\xA0\x80", kReplacement + kReplacement + kReplacement},
        {"\xC0\xAF", kReplacement + kReplacement},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode_utf8_lossy(c.input), c.expected) << "input of " << c.input.size();
        std::string appended = "kept";
        append_utf8_lossy(appended, c.input);
        EXPECT_EQ(appended, "kept" + c.expected);
    }
}

}  // namespace
}  // namespace varnolink
