/*
 * Describes the command line as constant tables that tie each subcommand to its arguments, help
 * texts and the CliCommand fields they fill. A command's make() creates the variant alternative
 * that the bindings in its argument table write to, so the two must name the same type.
 * program_grammar() hands out the one table, and the specs refer to the arrays here through spans
 * instead of copying them.
 */
#include "main/cli_grammar.hpp"

#include <array>

namespace varnolink {
namespace {

using Http = CliCommand::Http;
using Tcp = CliCommand::Tcp;
using Authtoken = CliCommand::Authtoken;
using Status = CliCommand::Status;

constexpr std::string_view port_help = "Local port to forward traffic to";
constexpr std::string_view server_help = "Varnolta Relay Server address (host:port)";
constexpr std::string_view auth_help = "Authentication token";

// Each binding also fixes the value kind through its field's type: port and inspect_port take a
// port number, the others take text. Used with a command that does not hold Http, a binding would
// throw std::bad_variant_access.
constexpr std::array http_args{
    positional_arg("PORT", port_help, bind_to<&Http::port>),
    option_arg("subdomain", "SUBDOMAIN",
               "Custom subdomain request (e.g. `myapp` -> `myapp.localhost:8080`)",
               bind_to<&Http::subdomain>)
        .with_short('s'),
    option_arg("domain", "DOMAIN",
               "Custom domain (e.g. `tunnel.example.com` pointing via CNAME to your relay server)",
               bind_to<&Http::domain>)
        .with_alias("custom-domain"),
    option_arg("server", "SERVER", server_help, bind_to<&Http::server>),
    option_arg("auth", "AUTH", auth_help, bind_to<&Http::auth>),
    option_arg("inspect-port", "INSPECT_PORT", "Web Inspector port (default: 4040)",
               bind_to<&Http::inspect_port>),
};

// A remote_port left out stays empty, which differs from an explicit 0.
constexpr std::array tcp_args{
    positional_arg("PORT", port_help, bind_to<&Tcp::port>),
    option_arg("remote-port", "REMOTE_PORT", "Requested public remote port on the relay server",
               bind_to<&Tcp::remote_port>),
    option_arg("server", "SERVER", server_help, bind_to<&Tcp::server>),
    option_arg("auth", "AUTH", auth_help, bind_to<&Tcp::auth>),
};

constexpr std::array authtoken_args{
    positional_arg("TOKEN", "Your Varnolta authentication token", bind_to<&Authtoken::token>),
};

// `help` names at most one subcommand: none of them has subcommands of its own.
constexpr std::array help_args{
    positional_arg("COMMAND", "Print help for the subcommand(s)", FieldBinding{}).not_required(),
};

// The order here is the order of the command list in the help. The lambdas capture nothing, so
// they convert to the plain function pointer that `make` is. `help` has a null make, which marks
// it as built in, and its argument has a null assign; neither pointer may be called.
const std::array command_specs{
    CommandSpec{.name = "http",
                .help = "Expose a local HTTP server (e.g. `varnolink http 3000`)",
                .make = [] { return CliCommand{Http{}}; },
                .args = http_args},
    CommandSpec{.name = "tcp",
                .help = "Expose a local TCP service (e.g. `varnolink tcp 5432`)",
                .make = [] { return CliCommand{Tcp{}}; },
                .args = tcp_args},
    CommandSpec{.name = "authtoken",
                .help = "Save authentication token to user configuration",
                .make = [] { return CliCommand{Authtoken{}}; },
                .args = authtoken_args},
    CommandSpec{.name = "status",
                .help = "Show current configuration and status",
                .make = [] { return CliCommand{Status{}}; },
                .args = {}},
    CommandSpec{.name = "help",
                .help = "Print this message or the help of the given subcommand(s)",
                .make = nullptr,
                .args = help_args},
};

// `commands` is a view of command_specs, so that array must live as long as this object; both have
// static storage.
const ProgramSpec program_spec{
    .name = "varnolink",
    .version = VARNOLINK_VERSION,
    .about =
        "Fast, low-memory tunnel client: expose a local HTTP or TCP service through a "
        "Varnolta relay",
    .commands = command_specs,
};

}  // namespace

// Names must match exactly, including case, and an unknown one gives nullptr. `help` is found like
// the others, so check is_builtin_help() before calling make. The pointer leads into the table and
// needs no release.
const CommandSpec* ProgramSpec::find(std::string_view command_name) const {
    for (const CommandSpec& command : commands) {
        if (command.name == command_name) return &command;
    }
    return nullptr;
}

const ProgramSpec& program_grammar() {
    return program_spec;
}

}  // namespace varnolink
