/*
 * Runs parse_command_line on whole command lines and checks the returned values, which needs no
 * separate process because the parser prints nothing. Most cases are table rows: accepted lines
 * are compared with a complete command, rejected ones with the complete error text, and help or
 * version requests with the start of the text plus stream and status. Those requests sit on the
 * error side of the Result too, so ok() alone does not tell them from a rejection; the status
 * does.
 */
#include "main/cli_parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnolink {
namespace {

using Args = std::vector<std::string>;
using Http = CliCommand::Http;
using Tcp = CliCommand::Tcp;
using Authtoken = CliCommand::Authtoken;
using Status = CliCommand::Status;

// A command with just the port set. The other fields keep their defaults, so comparing with it
// also shows that the parser leaves options that were not given alone.
Http http(std::uint16_t port) {
    Http command;
    command.port = port;
    return command;
}

// One command line and the complete command it must give; comparing whole commands catches a value
// that lands in the wrong field.
struct Accepted {
    Args args;
    CliCommand expected;
};

TEST(CliParser, AcceptedCommandLines) {
    Http full = http(8080);
    full.subdomain = "app";
    full.domain = "tunnel.example.com";
    full.server = "relay.example.net:9000";
    full.auth = "secret";
    full.inspect_port = 4041;
    Http with_subdomain = http(3000);
    with_subdomain.subdomain = "app";
    Http with_domain = http(3000);
    with_domain.domain = "d.example.com";
    // Expected both for "--auth=" and for "--auth" followed by an empty word: an empty value
    // counts as given.
    Http empty_auth = http(3000);
    empty_auth.auth = "";
    // "-abc" can be given to --auth only after an equals sign; as the next word it would be taken
    // for an option.
    Http dash_auth = http(3000);
    dash_auth.auth = "-abc";
    // Only the first "=" separates name and value, so the second one stays in the value.
    Http equals_in_value = http(3000);
    equals_in_value.server = "a=b";
    Tcp tcp;
    tcp.port = 5432;
    tcp.remote_port = 0;
    tcp.server = "192.0.2.10";
    tcp.auth = "t";

    // Rows worth knowing before changing the parser: "00080" is decimal 80; "http -- 3000" still
    // fills the port; "-" alone is a token; and "-sapp", "-s=app" and "-s app" mean the same. The
    // bytes \xc3\xb6 form one valid UTF-8 character, which must pass the encoding check and reach
    // the token unchanged.
    const std::vector<Accepted> cases = {
        {{"http", "3000"}, {http(3000)}},
        {{"http", "0"}, {http(0)}},
        {{"http", "65535"}, {http(65535)}},
        {{"http", "00080"}, {http(80)}},
        {{"http", "3000", "-s", "app"}, {with_subdomain}},
        {{"http", "3000", "--subdomain", "app"}, {with_subdomain}},
        {{"http", "3000", "--subdomain=app"}, {with_subdomain}},
        {{"http", "-sapp", "3000"}, {with_subdomain}},
        {{"http", "-s=app", "3000"}, {with_subdomain}},
        {{"http", "--domain", "d.example.com", "3000"}, {with_domain}},
        {{"http", "3000", "--custom-domain", "d.example.com"}, {with_domain}},
        {{"http", "3000", "--custom-domain=d.example.com"}, {with_domain}},
        {{"http", "8080", "-s", "app", "--domain=tunnel.example.com", "--server",
          "relay.example.net:9000", "--auth", "secret", "--inspect-port", "4041"},
         {full}},
        {{"http", "3000", "--auth="}, {empty_auth}},
        {{"http", "3000", "--auth", ""}, {empty_auth}},
        {{"http", "3000", "--auth=-abc"}, {dash_auth}},
        {{"http", "3000", "--server=a=b"}, {equals_in_value}},
        {{"http", "--", "3000"}, {http(3000)}},
        {{"tcp", "5432", "--remote-port", "0", "--server", "192.0.2.10", "--auth=t"}, {tcp}},
        {{"authtoken", "abc123"}, {Authtoken{"abc123"}}},
        {{"authtoken", "t\xc3\xb6ken"}, {Authtoken{"t\xc3\xb6ken"}}},
        {{"authtoken", "--", "-abc"}, {Authtoken{"-abc"}}},
        {{"authtoken", "-"}, {Authtoken{"-"}}},
        {{"status"}, {Status{}}},
    };
    for (const Accepted& c : cases) {
        // Adds the argument list to failure messages, since the rows share the same assertions.
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto parsed = parse_command_line(c.args);
        // An ASSERT, because the next line reads the command, which exists only on success. It
        // also ends the test at the first row that is refused.
        ASSERT_TRUE(parsed.ok()) << parsed.error().text;
        EXPECT_EQ(parsed->command, c.expected);
    }
}

// The parts of a rejection that differ between rows; the fixed text around them is added in the
// loop.
struct Rejected {
    Args args;
    std::string error_line;  // the message after "error: ", possibly several lines
    std::string tip;         // empty: no tip expected
    std::string usage;
};

TEST(CliParser, RejectedCommandLinesExplainWhy) {
    // The usage shows which stage refused the line: once a subcommand is recognised its own usage
    // is printed, before that the program's.
    const std::string http_usage = "varnolink http [OPTIONS] <PORT>";
    const std::string tcp_usage = "varnolink tcp [OPTIONS] <PORT>";
    const std::string top_usage = "varnolink <COMMAND>";
    const std::string port_reason = "expected a port number from 0 to 65535";
    // Several rows look alike but take different paths. "http -1" holds a negative number, hence a
    // value, and fails the port check, while "-s" in "tcp 5432 -s app" is an unknown option.
    // "--sever" is close to "--server" and gets that suggestion; "--subdomain" has no close match
    // in tcp, so the tip explains "--" instead. status has no positional, so "--verbose" gets no
    // tip. "authtoken \xff" shows the program's usage, because the encoding is checked before the
    // subcommand is looked up.
    const std::vector<Rejected> cases = {
        {{"http"}, "the following required arguments were not provided:\n  <PORT>", "", http_usage},
        {{"http", "--auth", "x"},
         "the following required arguments were not provided:\n  <PORT>",
         "",
         http_usage},
        {{"authtoken"},
         "the following required arguments were not provided:\n  <TOKEN>",
         "",
         "varnolink authtoken <TOKEN>"},
        {{"http", "65536"}, "invalid value '65536' for '<PORT>': " + port_reason, "", http_usage},
        {{"http", "99999999999999999999"},
         "invalid value '99999999999999999999' for '<PORT>': " + port_reason,
         "",
         http_usage},
        {{"http", "-1"}, "invalid value '-1' for '<PORT>': " + port_reason, "", http_usage},
        {{"http", "abc"}, "invalid value 'abc' for '<PORT>': " + port_reason, "", http_usage},
        {{"http", "+80"}, "invalid value '+80' for '<PORT>': " + port_reason, "", http_usage},
        {{"http", ""}, "invalid value '' for '<PORT>': " + port_reason, "", http_usage},
        {{"http", "3000", "--inspect-port", "70000"},
         "invalid value '70000' for '--inspect-port <INSPECT_PORT>': " + port_reason,
         "",
         http_usage},
        {{"http", "3000", "--inspect-port=-1"},
         "invalid value '-1' for '--inspect-port <INSPECT_PORT>': " + port_reason,
         "",
         http_usage},
        {{"tcp", "1", "--remote-port", "x"},
         "invalid value 'x' for '--remote-port <REMOTE_PORT>': " + port_reason,
         "",
         tcp_usage},
        {{"tcp", "5432", "--subdomain", "app"},
         "unexpected argument '--subdomain' found",
         "to pass '--subdomain' as a value, use '-- --subdomain'",
         tcp_usage},
        {{"tcp", "5432", "--domain=x"},
         "unexpected argument '--domain' found",
         "to pass '--domain=x' as a value, use '-- --domain=x'",
         tcp_usage},
        {{"tcp", "5432", "-s", "app"},
         "unexpected argument '-s' found",
         "to pass '-s' as a value, use '-- -s'",
         tcp_usage},
        {{"http", "3000", "--sever", "x"},
         "unexpected argument '--sever' found",
         "a similar argument exists: '--server'",
         http_usage},
        {{"http", "3000", "--custom-domian", "x"},
         "unexpected argument '--custom-domian' found",
         "a similar argument exists: '--custom-domain'",
         http_usage},
        {{"http", "3000", "4000"}, "unexpected argument '4000' found", "", http_usage},
        {{"status", "now"}, "unexpected argument 'now' found", "", "varnolink status"},
        {{"status", "--verbose"}, "unexpected argument '--verbose' found", "", "varnolink status"},
        {{"http", "3000", "-V"},
         "unexpected argument '-V' found",
         "to pass '-V' as a value, use '-- -V'",
         http_usage},
        {{"htp", "3000"},
         "unrecognized subcommand 'htp'",
         "a similar subcommand exists: 'http'",
         top_usage},
        {{"stats"},
         "unrecognized subcommand 'stats'",
         "a similar subcommand exists: 'status'",
         top_usage},
        {{"connect"}, "unrecognized subcommand 'connect'", "", top_usage},
        {{"3000"}, "unrecognized subcommand '3000'", "", top_usage},
        {{"--verison"},
         "unexpected argument '--verison' found",
         "a similar argument exists: '--version'",
         top_usage},
        {{"-x"}, "unexpected argument '-x' found", "", top_usage},
        {{"http", "3000", "--auth"},
         "a value is required for '--auth <AUTH>' but none was supplied",
         "",
         http_usage},
        {{"http", "3000", "--auth", "-abc"},
         "a value is required for '--auth <AUTH>' but none was supplied",
         "to pass '-abc' as the value, use '--auth=-abc'",
         http_usage},
        {{"http", "3000", "-s"},
         "a value is required for '--subdomain <SUBDOMAIN>' but none was supplied",
         "",
         http_usage},
        {{"http", "3000", "--auth", "a", "--auth", "b"},
         "the argument '--auth <AUTH>' cannot be used multiple times",
         "",
         http_usage},
        {{"http", "3000", "--domain", "a", "--custom-domain", "b"},
         "the argument '--domain <DOMAIN>' cannot be used multiple times",
         "",
         http_usage},
        {{"--version=1"},
         "unexpected value '1' for '--version' found; no more were expected",
         "",
         top_usage},
        {{"help", "nope"}, "unrecognized subcommand 'nope'", "", "varnolink help [COMMAND]"},
        {{"help", "http", "tcp"},
         "unexpected argument 'tcp' found",
         "",
         "varnolink help [COMMAND]"},
        {{"--"}, "'varnolink' requires a subcommand but one was not provided", "", top_usage},
        {{"authtoken", "\xff"},
         "invalid UTF-8 was detected in one or more arguments",
         "",
         top_usage},
    };
    for (const Rejected& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto parsed = parse_command_line(c.args);
        ASSERT_FALSE(parsed.ok());
        const CliExit& exit = parsed.error();
        EXPECT_EQ(exit.status, 2);
        EXPECT_EQ(exit.stream, CliExit::Stream::Stderr);
        // The layout from rejection() is spelled out again here, so a change there must be made
        // here too. The tip block, with its leading blank line, is added only when one is
        // expected; a tip that appears unexpectedly makes the comparison fail.
        std::string expected = "error: " + c.error_line + "\n";
        if (!c.tip.empty()) expected += "\n  tip: " + c.tip + "\n";
        expected += "\nUsage: " + c.usage + "\n\nFor more information, try '--help'.\n";
        EXPECT_EQ(exit.text, expected);
    }
}

// Repeats one row of the table as a plain literal, so that the layout is checked against fixed
// text and not just against the string put together in the loop above.
TEST(CliParser, RejectionLayout) {
    const Args args = {"tcp", "5432", "--subdomain", "app"};
    const auto parsed = parse_command_line(args);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().text,
              "error: unexpected argument '--subdomain' found\n"
              "\n"
              "  tip: to pass '--subdomain' as a value, use '-- --subdomain'\n"
              "\n"
              "Usage: varnolink tcp [OPTIONS] <PORT>\n"
              "\n"
              "For more information, try '--help'.\n");
}

struct Printed {
    Args args;
    std::string starts_with;
};

TEST(CliParser, HelpAndVersionGoToStandardOutputWithStatusZero) {
    const std::string program_help = "Fast, low-memory tunnel client";
    const std::string http_help = "Expose a local HTTP server (e.g. `varnolink http 3000`)\n";
    // "http 3000 --auth x -h" shows that help still works after valid arguments, and "http -h"
    // that it comes before the complaint about the missing port. "help help" describes the help
    // command itself.
    const std::vector<Printed> cases = {
        {{"--help"}, program_help},
        {{"-h"}, program_help},
        {{"help"}, program_help},
        {{"-V"}, "varnolink 0.1.0\n"},
        {{"--version"}, "varnolink 0.1.0\n"},
        {{"http", "--help"}, http_help},
        {{"http", "-h"}, http_help},
        {{"http", "3000", "--auth", "x", "-h"}, http_help},
        {{"help", "http"}, http_help},
        {{"tcp", "--help"}, "Expose a local TCP service (e.g. `varnolink tcp 5432`)\n"},
        {{"help", "tcp"}, "Expose a local TCP service (e.g. `varnolink tcp 5432`)\n"},
        {{"help", "authtoken"}, "Save authentication token to user configuration\n"},
        {{"status", "--help"}, "Show current configuration and status\n"},
        {{"help", "help"}, "Print this message or the help of the given subcommand(s)\n"},
    };
    for (const Printed& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto parsed = parse_command_line(c.args);
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error().status, 0);
        EXPECT_EQ(parsed.error().stream, CliExit::Stream::Stdout);
        // Just the beginning is compared; the tests of the help generator compare the longer texts
        // in full.
        EXPECT_TRUE(parsed.error().text.starts_with(c.starts_with)) << parsed.error().text;
    }
}

// Compares with the output of "--help" rather than with a literal: the text must be the same,
// while stream and status mark the empty command line as an error.
TEST(CliParser, NoArgumentsPrintTheFullHelpToStandardErrorWithStatusTwo) {
    const auto parsed = parse_command_line(Args{});
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().status, 2);
    EXPECT_EQ(parsed.error().stream, CliExit::Stream::Stderr);
    const auto help = parse_command_line(Args{"--help"});
    ASSERT_FALSE(help.ok());
    EXPECT_EQ(parsed.error().text, help.error().text);
}

TEST(CliParser, AfterDoubleDashOptionsAreValues) {
    // "-h" after "--" is a token, not a help request.
    const auto parsed = parse_command_line(Args{"authtoken", "--", "-h"});
    // If "-h" were still read as an option here, the line would end in help and ok() would be
    // false.
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->command, CliCommand{Authtoken{"-h"}});
}

}  // namespace
}  // namespace varnolink
