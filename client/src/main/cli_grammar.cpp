#include "main/cli_grammar.hpp"

#include <array>

namespace varnolink {
namespace {

using Http = CliCommand::Http;
using Tcp = CliCommand::Tcp;
using Authtoken = CliCommand::Authtoken;
using Status = CliCommand::Status;

constexpr std::string_view kPortHelp = "Local port to forward traffic to";
constexpr std::string_view kServerHelp = "Varnolta Relay Server address (host:port)";
constexpr std::string_view kAuthHelp = "Authentication token";

constexpr std::array kHttpArgs{
    positional_arg("PORT", kPortHelp, bind_to<&Http::port>),
    option_arg("subdomain", "SUBDOMAIN",
               "Custom subdomain request (e.g. `myapp` -> `myapp.localhost:8080`)",
               bind_to<&Http::subdomain>)
        .with_short('s'),
    option_arg("domain", "DOMAIN",
               "Custom domain (e.g. `tunnel.example.com` pointing via CNAME to your relay server)",
               bind_to<&Http::domain>)
        .with_alias("custom-domain"),
    option_arg("server", "SERVER", kServerHelp, bind_to<&Http::server>),
    option_arg("auth", "AUTH", kAuthHelp, bind_to<&Http::auth>),
    option_arg("inspect-port", "INSPECT_PORT", "Web Inspector port (default: 4040)",
               bind_to<&Http::inspect_port>),
};

constexpr std::array kTcpArgs{
    positional_arg("PORT", kPortHelp, bind_to<&Tcp::port>),
    option_arg("remote-port", "REMOTE_PORT", "Requested public remote port on the relay server",
               bind_to<&Tcp::remote_port>),
    option_arg("server", "SERVER", kServerHelp, bind_to<&Tcp::server>),
    option_arg("auth", "AUTH", kAuthHelp, bind_to<&Tcp::auth>),
};

constexpr std::array kAuthtokenArgs{
    positional_arg("TOKEN", "Your Varnolta authentication token", bind_to<&Authtoken::token>),
};

// `help` names at most one subcommand: none of them has subcommands of its own.
constexpr std::array kHelpArgs{
    positional_arg("COMMAND", "Print help for the subcommand(s)", FieldBinding{}).not_required(),
};

const std::array kCommands{
    CommandSpec{.name = "http",
                .help = "Expose a local HTTP server (e.g. `varnolink http 3000`)",
                .make = [] { return CliCommand{Http{}}; },
                .args = kHttpArgs},
    CommandSpec{.name = "tcp",
                .help = "Expose a local TCP service (e.g. `varnolink tcp 5432`)",
                .make = [] { return CliCommand{Tcp{}}; },
                .args = kTcpArgs},
    CommandSpec{.name = "authtoken",
                .help = "Save authentication token to user configuration",
                .make = [] { return CliCommand{Authtoken{}}; },
                .args = kAuthtokenArgs},
    CommandSpec{.name = "status",
                .help = "Show current configuration and status",
                .make = [] { return CliCommand{Status{}}; },
                .args = {}},
    CommandSpec{.name = "help",
                .help = "Print this message or the help of the given subcommand(s)",
                .make = nullptr,
                .args = kHelpArgs},
};

const ProgramSpec kProgram{
    .name = "varnolink",
    .version = VARNOLINK_VERSION,
    .about =
        "Fast, low-memory tunnel client: expose a local HTTP or TCP service through a "
        "Varnolta relay",
    .commands = kCommands,
};

}  // namespace

const CommandSpec* ProgramSpec::find(std::string_view command_name) const {
    for (const CommandSpec& command : commands) {
        if (command.name == command_name) return &command;
    }
    return nullptr;
}

const ProgramSpec& program_grammar() {
    return kProgram;
}

}  // namespace varnolink
