/*
 * Pins the exact text of the status and token messages, the masking of tokens and the choice
 * between coloured and plain output. The format functions are called with fixed settings and an
 * explicit colour flag, so the results depend on neither the console nor a saved file. The colour
 * decision is likewise tested as a function of its arguments, without touching the environment.
 */
#include "main/config_commands.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/token_mask.hpp"
#include "support/console_style.hpp"

namespace varnolink {
namespace {

Config with_token(std::optional<std::string> token) {
    Config config;
    config.server_addr = "relay.example.net:8640";
    config.auth_token = std::move(token);
    config.inspector_port = 4041;
    return config;
}

// Each label is padded to 18 characters, so the values start in column 19: two spaces, "Inspector
// Port:" with 15 and one space make 18. A new label has to keep to that width.
TEST(Status, PlainLinesAlignValuesInColumnNineteen) {
    EXPECT_EQ(
        format_status(with_token(std::nullopt), "/home/u/.config/varnolink/config.toml", false),
        "\n"
        "=== Varnolta Tunnel Configuration ===\n"
        "  Relay Server:   relay.example.net:8640\n"
        "  Auth Token:     None (Public mode)\n"
        "  Inspector Port: 4041\n"
        "  Config File:    /home/u/.config/varnolink/config.toml\n"
        "\n");
}

// Only the title, address and token are coloured; labels and the port stay plain. Without a path
// the "Config File" line disappears altogether.
TEST(Status, ColouredValuesAndNoPathLine) {
    EXPECT_EQ(format_status(with_token("abcdefghijklmnopqrstuvwxyz"), std::nullopt, true),
              "\n"
              "\x1b[96m=== Varnolta Tunnel Configuration ===\x1b[0m\n"
              "  Relay Server:   \x1b[97mrelay.example.net:8640\x1b[0m\n"
              "  Auth Token:     \x1b[93mabcd********\x1b[0m\n"
              "  Inspector Port: 4041\n"
              "\n");
}

TEST(Status, TokenIsNeverShownWhole) {
    // Seven characters show nothing, eight show two, and sixteen or more show four, followed by a
    // mask of fixed length that does not tell the token's size. An escape character at the front
    // hides everything, and a non-ASCII letter in third place ends the visible part after "ab".
    // That literal is split because the "d" would otherwise be read as part of the hex escape.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "********"},
        {"a", "********"},
        {"abcdefg", "********"},
        {"abcdefgh", "ab********"},
        {"abcdefghijklmnop", "abcd********"},
        {std::string(200, 'z'), "zzzz********"},
        {"\x1b[2Jabcdefghijklmnop", "********"},
        {"ab\xc3\xb6"
         "defghijklmnop",
         "ab********"},
    };
    for (const auto& [token, masked] : cases) {
        SCOPED_TRACE(token);
        EXPECT_EQ(mask_token(token), masked);
        const std::string status = format_status(with_token(token), std::nullopt, false);
        EXPECT_NE(status.find("  Auth Token:     " + masked + "\n"), std::string::npos);
        // A very short token can occur in the output by chance, as "a" does in "Relay", so the
        // search is limited to longer ones.
        if (token.size() >= 8) {
            EXPECT_EQ(status.find(token), std::string::npos);
        }
    }
}

TEST(Authtoken, SuccessLines) {
    EXPECT_EQ(format_token_saved("/h/.config/varnolink/config.toml", false),
              "\n"
              "\u2713 Auth token saved successfully to: /h/.config/varnolink/config.toml\n"
              "  You can now start tunnels without passing --auth!\n"
              "\n");
    EXPECT_EQ(format_token_saved("/p", true),
              "\n"
              "\x1b[1;92m\u2713\x1b[0m Auth token saved successfully to: /p\n"
              "  You can now start tunnels without passing --auth!\n"
              "\n");
}

// One set of inputs for decide_color; a null pointer stands for an unset variable.
struct ColorCase {
    const char* clicolor_force;
    const char* no_color;
    const char* clicolor;
    bool terminal;
    bool expected;
};

// CLICOLOR_FORCE=1 wins over both other variables and needs no terminal, while "0" forces nothing
// and leaves the decision to the rest. CLICOLOR=1 does not force colour either: without a terminal
// the output stays plain.
TEST(ConsoleColour, EnvironmentSwitches) {
    const std::vector<ColorCase> cases = {
        {nullptr, nullptr, nullptr, true, true}, {nullptr, nullptr, nullptr, false, false},
        {"1", nullptr, nullptr, false, true},    {"1", "1", "0", false, true},
        {"", nullptr, nullptr, false, true},     {"0", nullptr, nullptr, false, false},
        {"0", nullptr, nullptr, true, true},     {nullptr, "1", nullptr, true, false},
        {nullptr, "", nullptr, true, false},     {"0", "1", nullptr, true, false},
        {nullptr, nullptr, "0", true, false},    {nullptr, nullptr, "1", true, true},
        {nullptr, nullptr, "1", false, false},
    };
    for (const ColorCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "CLICOLOR_FORCE=" << (c.clicolor_force ? c.clicolor_force : "(unset)")
                     << " NO_COLOR=" << (c.no_color ? c.no_color : "(unset)") << " CLICOLOR="
                     << (c.clicolor ? c.clicolor : "(unset)") << " tty=" << c.terminal);
        EXPECT_EQ(decide_color(c.clicolor_force, c.no_color, c.clicolor, c.terminal), c.expected);
    }
}

}  // namespace
}  // namespace varnolink
