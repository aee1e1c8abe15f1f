/*
 * Checks both directions between a Config and its TOML text. Writing is compared byte for byte,
 * and awkward strings are then read back to show that quoting loses nothing. Reading is tested
 * with a table of complete, incomplete and badly typed texts, where a rejected text gives nothing
 * at all rather than a partly filled configuration.
 */
#include "main/config_toml.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnolink {
namespace {

Config sample(std::string server, std::optional<std::string> token, std::uint16_t port) {
    Config config;
    config.server_addr = std::move(server);
    config.auth_token = std::move(token);
    config.inspector_port = port;
    return config;
}

// The order of the lines is part of the expectation. A missing token drops its line instead of
// writing a blank value, and port 0 is written like any other.
TEST(ConfigToml, WritesExactlyTheThreeLines) {
    EXPECT_EQ(config_to_toml(sample("relay.example.net:8640", "abc", 4040)),
              "server_addr = \"relay.example.net:8640\"\n"
              "auth_token = \"abc\"\n"
              "inspector_port = 4040\n");
    EXPECT_EQ(config_to_toml(sample("h:1", std::nullopt, 0)),
              "server_addr = \"h:1\"\n"
              "inspector_port = 0\n");
}

TEST(ConfigToml, EscapesStringsSoTheyReadBackUnchanged) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {"quo\"te", R"("quo\"te")"},
        {"back\\slash", R"("back\\slash")"},
        {"line\nbreak", R"("line\nbreak")"},
        {"tab\there", R"("tab\there")"},
        {"cr\rff\fbs\b", R"("cr\rff\fbs\b")"},
        {std::string("nul\0x", 5), R"("nul\u0000x")"},
        {"esc\x1b[31m", R"("esc\u001B[31m")"},
        {"del\x7f", R"("del\u007F")"},
        {"'single' and \"\"\"triple\"\"\"", R"("'single' and \"\"\"triple\"\"\"")"},
        {"t\xc3\xb6ken \xf0\x9f\x94\x91", "\"t\xc3\xb6ken \xf0\x9f\x94\x91\""},
    };
    for (const auto& [value, quoted] : cases) {
        SCOPED_TRACE(quoted);
        EXPECT_EQ(toml_basic_string(value), quoted);
        // The value serves as both address and token, so one round trip covers both string fields,
        // together with the highest port.
        const Config written = sample(value, value, 65535);
        const auto read = config_from_toml(config_to_toml(written));
        // Stops the test here when nothing was read, because the next line dereferences the
        // result.
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(*read, written);
    }
}

// A file's text and the configuration it should give; no value means the text must be rejected.
struct ReadCase {
    std::string name;
    std::string text;
    std::optional<Config> expected;
};

// Keys count only at the top level, so the numeric auth_token inside [extra] does no harm, while
// required keys inside [settings] are not found. A token may be absent, but one of the wrong type
// rejects the whole text. Port 70000 has to be refused before the cast to 16 bits, which would
// turn it into 4464. The address is not checked for form, so its spaces survive.
TEST(ConfigToml, ReadsOnlyCompleteWellTypedConfigurations) {
    const std::vector<ReadCase> cases = {
        {"all keys", "server_addr = \"a:1\"\nauth_token = \"t\"\ninspector_port = 4041\n",
         sample("a:1", "t", 4041)},
        {"no token", "server_addr = \"a:1\"\ninspector_port = 4041\n",
         sample("a:1", std::nullopt, 4041)},
        {"extra keys and tables",
         "inspector_port = 0\nserver_addr = 'a:1'\ncolour = true\n[extra]\nauth_token = 5\n",
         sample("a:1", std::nullopt, 0)},
        {"highest port", "server_addr = \"a\"\ninspector_port = 65535\n",
         sample("a", std::nullopt, 65535)},
        {"address kept as written", "server_addr = \"  not checked  \"\ninspector_port = 1\n",
         sample("  not checked  ", std::nullopt, 1)},
        {"port out of range", "server_addr = \"a\"\ninspector_port = 70000\n", std::nullopt},
        {"negative port", "server_addr = \"a\"\ninspector_port = -1\n", std::nullopt},
        {"port as string", "server_addr = \"a\"\ninspector_port = \"4040\"\n", std::nullopt},
        {"port as float", "server_addr = \"a\"\ninspector_port = 4040.0\n", std::nullopt},
        {"missing server_addr", "inspector_port = 4040\nauth_token = \"t\"\n", std::nullopt},
        {"missing inspector_port", "server_addr = \"a\"\n", std::nullopt},
        {"server_addr not a string", "server_addr = 8640\ninspector_port = 4040\n", std::nullopt},
        {"token not a string", "server_addr = \"a\"\nauth_token = 1\ninspector_port = 1\n",
         std::nullopt},
        {"keys only inside a table", "[settings]\nserver_addr = \"a\"\ninspector_port = 1\n",
         std::nullopt},
        {"not TOML", "server_addr = \"a\ninspector_port = 1\n", std::nullopt},
        {"duplicate key", "server_addr = \"a\"\nserver_addr = \"b\"\ninspector_port = 1\n",
         std::nullopt},
        {"not UTF-8", "server_addr = \"\xff\"\ninspector_port = 1\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(config_from_toml(c.text), c.expected);
    }
}

}  // namespace
}  // namespace varnolink
