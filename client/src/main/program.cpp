/*
 * Carries one invocation from arguments to exit status. run_program parses first and returns early
 * with the text and status the parser chose; otherwise it loads the configuration and gives both
 * to dispatch, which picks a handler by the alternative held in the command variant. A handler's
 * error comes back as a value and is printed in one place, at the end of run_program.
 */
#include "main/program.hpp"

#include <cstdio>
#include <type_traits>
#include <utility>
#include <variant>

#include "main/cli_parser.hpp"
#include "main/config.hpp"
#include "main/error_report.hpp"
#include "main/tunnel_command.hpp"
#include "support/platform_console.hpp"

namespace varnolink {
namespace {

void write_exit_text(const CliExit& exit) {
    std::FILE* stream = exit.stream == CliExit::Stream::Stdout ? stdout : stderr;
    write_console(stream, exit.text);
}

net::awaitable<CommandResult<>> dispatch(CliCommand command, Config config) {
    if (const auto* authtoken = std::get_if<CliCommand::Authtoken>(&command.value)) {
        co_return save_auth_token(authtoken->token);
    }
    if (std::holds_alternative<CliCommand::Status>(command.value)) {
        co_return show_status(config);
    }
    // Whatever is neither Authtoken nor Status lands here; run_tunnel_command answers a non-tunnel
    // command with an error.
    co_return co_await run_tunnel_command(std::move(command), std::move(config));
}

}  // namespace

net::awaitable<int> run_program(std::vector<std::string> args) {
    // Help, version and rejected command lines end here, before the
    // configuration file is touched.
    auto cli = parse_command_line(args);
    if (!cli) {
        write_exit_text(cli.error());
        co_return cli.error().status;
    }
    Config config = load_config();
    const CommandResult<> result = co_await dispatch(std::move(cli->command), std::move(config));
    if (!result) {
        print_error_report(result.error());
        co_return 1;
    }
    co_return 0;
}

}  // namespace varnolink
