/*
 * Compares the generated help, usage and version texts with literals, character by character, for
 * the grammar that program_grammar() returns. A reworded description therefore fails here until
 * the literal is changed too. The spacing counts as well: descriptions line up two spaces after
 * the longest entry of their own section.
 */
#include "main/cli_help.hpp"

#include <gtest/gtest.h>

namespace varnolink {
namespace {

// Entries are padded to the longest one in their section: "authtoken" has 9 characters, so "http"
// gets 7 spaces and the descriptions start in the same column.
TEST(CliHelp, ProgramHelp) {
    EXPECT_EQ(program_help(program_grammar()),
              "Fast, low-memory tunnel client: expose a local HTTP or TCP service through a "
              "Varnolta relay\n"
              "\n"
              "Usage: varnolink <COMMAND>\n"
              "\n"
              "Commands:\n"
              "  http       Expose a local HTTP server (e.g. `varnolink http 3000`)\n"
              "  tcp        Expose a local TCP service (e.g. `varnolink tcp 5432`)\n"
              "  authtoken  Save authentication token to user configuration\n"
              "  status     Show current configuration and status\n"
              "  help       Print this message or the help of the given subcommand(s)\n"
              "\n"
              "Options:\n"
              "  -h, --help     Print help\n"
              "  -V, --version  Print version\n");
}

// The widest entry, "--inspect-port <INSPECT_PORT>", sets the column of the descriptions. Options
// without a short name keep four blanks where "-s, " would stand, so the long names line up. The
// alias shows as a note after the description, not as an entry of its own.
TEST(CliHelp, HttpHelpListsEveryArgumentWithTheDomainAlias) {
    const ProgramSpec& program = program_grammar();
    EXPECT_EQ(command_help(program, *program.find("http")),
              "Expose a local HTTP server (e.g. `varnolink http 3000`)\n"
              "\n"
              "Usage: varnolink http [OPTIONS] <PORT>\n"
              "\n"
              "Arguments:\n"
              "  <PORT>  Local port to forward traffic to\n"
              "\n"
              "Options:\n"
              "  -s, --subdomain <SUBDOMAIN>        Custom subdomain request (e.g. `myapp` -> "
              "`myapp.localhost:8080`)\n"
              "      --domain <DOMAIN>              Custom domain (e.g. `tunnel.example.com` "
              "pointing via CNAME to your relay server) [aliases: --custom-domain]\n"
              "      --server <SERVER>              Varnolta Relay Server address (host:port)\n"
              "      --auth <AUTH>                  Authentication token\n"
              "      --inspect-port <INSPECT_PORT>  Web Inspector port (default: 4040)\n"
              "  -h, --help                         Print help\n");
}

// The usage names [OPTIONS] for tcp, which has options of its own, but not for authtoken and
// status, where -h is the only one.
TEST(CliHelp, TcpAuthtokenAndStatusHelp) {
    const ProgramSpec& program = program_grammar();
    EXPECT_EQ(command_help(program, *program.find("tcp")),
              "Expose a local TCP service (e.g. `varnolink tcp 5432`)\n"
              "\n"
              "Usage: varnolink tcp [OPTIONS] <PORT>\n"
              "\n"
              "Arguments:\n"
              "  <PORT>  Local port to forward traffic to\n"
              "\n"
              "Options:\n"
              "      --remote-port <REMOTE_PORT>  Requested public remote port on the relay "
              "server\n"
              "      --server <SERVER>            Varnolta Relay Server address (host:port)\n"
              "      --auth <AUTH>                Authentication token\n"
              "  -h, --help                       Print help\n");
    EXPECT_EQ(command_help(program, *program.find("authtoken")),
              "Save authentication token to user configuration\n"
              "\n"
              "Usage: varnolink authtoken <TOKEN>\n"
              "\n"
              "Arguments:\n"
              "  <TOKEN>  Your Varnolta authentication token\n"
              "\n"
              "Options:\n"
              "  -h, --help  Print help\n");
    // With no positional argument, the "Arguments:" section is left out instead of being printed
    // empty.
    EXPECT_EQ(command_help(program, *program.find("status")),
              "Show current configuration and status\n"
              "\n"
              "Usage: varnolink status\n"
              "\n"
              "Options:\n"
              "  -h, --help  Print help\n");
}

// The text brings its own line break, so it can be written out as it is.
TEST(CliHelp, Version) {
    EXPECT_EQ(version_text(program_grammar()), "varnolink 0.1.0\n");
}

}  // namespace
}  // namespace varnolink
