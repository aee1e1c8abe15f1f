/*
 * Pins down how command-line options and the configuration combine into tunnel settings, and where
 * HTTP and TCP tunnels differ. The tests build commands and configurations in memory and check the
 * merged result, so no file or network is involved.
 */
#include "main/tunnel_settings_merge.hpp"

#include <gtest/gtest.h>

namespace varnolink {
namespace {

// Sets only the port, so every other option is left to the configuration or stays absent.
CliCommand http_command(std::uint16_t port) {
    CliCommand::Http http;
    http.port = port;
    return CliCommand{http};
}

CliCommand tcp_command(std::uint16_t port) {
    CliCommand::Tcp tcp;
    tcp.port = port;
    return CliCommand{tcp};
}

struct AddressCase {
    const char* given;
    const char* http;  // as an HTTP tunnel gets it
};

TEST(CompleteRelayAddress, AppendsTheDefaultPortOnlyWithoutAnyColon) {
    // The rule looks for a colon and doesn't parse the address: "host:" counts as having a port,
    // "::1" is left alone, and an empty address becomes just the suffix.
    const AddressCase cases[] = {
        {"192.0.2.10", "192.0.2.10:8640"},
        {"192.0.2.10:9000", "192.0.2.10:9000"},
        {"relay.example", "relay.example:8640"},
        {"::1", "::1"},
        {"[::1]:7000", "[::1]:7000"},
        {"host:", "host:"},
        {"", ":8640"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(complete_relay_address(c.given), c.http) << c.given;
        // A TCP tunnel uses the address exactly as written.
        const auto tcp = merge_tunnel_settings(
            CliCommand{CliCommand::Tcp{5432, std::nullopt, c.given, std::nullopt}}, Config{});
        // ASSERT rather than EXPECT, since the next line dereferences the optional; a failure must
        // end the test here.
        ASSERT_TRUE(tcp);
        EXPECT_EQ(tcp->settings.server_addr, c.given);
    }
}

// The address has no port on purpose: the same configuration yields "relay.example:8640" for HTTP
// and plain "relay.example" for TCP.
const Config saved_config{"relay.example", "saved-token", 4141};

TEST(MergeTunnelSettings, HttpCommandLineWinsOverTheConfiguration) {
    // Each value that has a counterpart in saved_config differs from it (5050 against 4141, for
    // example), so an accidental fallback would show up.
    const auto launch = merge_tunnel_settings(
        CliCommand{CliCommand::Http{3000, "sub", "app.example", "192.0.2.10", "", 5050}},
        saved_config);
    ASSERT_TRUE(launch);
    const TunnelSettings& s = launch->settings;
    EXPECT_EQ(s.server_addr, "192.0.2.10:8640");
    EXPECT_EQ(s.auth_token, std::optional<std::string>(""));  // empty, not absent
    EXPECT_EQ(s.subdomain, "sub");
    EXPECT_EQ(s.custom_domain, "app.example");
    EXPECT_EQ(s.remote_port, std::nullopt);
    EXPECT_EQ(s.local_port, 3000);
    EXPECT_EQ(s.protocol, TunnelProtocol::Http);
    EXPECT_EQ(launch->inspector_port, 5050);
}

TEST(MergeTunnelSettings, HttpFallsBackToTheConfiguration) {
    const auto launch = merge_tunnel_settings(http_command(3000), saved_config);
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->settings.server_addr, "relay.example:8640");
    EXPECT_EQ(launch->settings.auth_token, "saved-token");
    EXPECT_EQ(launch->settings.subdomain, std::nullopt);
    EXPECT_EQ(launch->inspector_port, 4141);
}

TEST(MergeTunnelSettings, NoTokenAnywhereMeansPublicMode) {
    // Already carries a port and no token, leaving neither source with a token to offer.
    const Config no_token{"relay.example:8640", std::nullopt, 4040};
    const auto http = merge_tunnel_settings(http_command(80), no_token);
    const auto tcp = merge_tunnel_settings(tcp_command(22), no_token);
    ASSERT_TRUE(http && tcp);
    EXPECT_EQ(http->settings.auth_token, std::nullopt);
    EXPECT_EQ(tcp->settings.auth_token, std::nullopt);
}

TEST(MergeTunnelSettings, TcpHasNoInspectorNoDomainsAndKeepsItsRemotePort) {
    // The server is left out but the token is given, so one call covers both the fallback and the
    // override for TCP.
    const auto launch = merge_tunnel_settings(
        CliCommand{CliCommand::Tcp{5432, 40000, std::nullopt, "tok"}}, saved_config);
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->settings.server_addr, "relay.example");
    EXPECT_EQ(launch->settings.auth_token, "tok");
    EXPECT_EQ(launch->settings.remote_port, 40000);
    EXPECT_EQ(launch->settings.subdomain, std::nullopt);
    EXPECT_EQ(launch->settings.custom_domain, std::nullopt);
    EXPECT_EQ(launch->settings.protocol, TunnelProtocol::Tcp);
    // Absent even though saved_config holds 4141: the configured inspector port applies to HTTP
    // alone.
    EXPECT_EQ(launch->inspector_port, std::nullopt);
}

TEST(MergeTunnelSettings, OtherCommandsAreNotTunnels) {
    // Status stands in for the alternatives that match neither branch of the merge and so yield an
    // empty result.
    EXPECT_FALSE(merge_tunnel_settings(CliCommand{CliCommand::Status{}}, saved_config));
}

}  // namespace
}  // namespace varnolink
