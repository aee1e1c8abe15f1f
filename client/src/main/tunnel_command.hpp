#pragma once

#include "main/cli_command.hpp"
#include "main/config.hpp"
#include "support/error.hpp"
#include "support/net.hpp"

namespace varnolink {

// Runs the `http` or `tcp` command to its end: merges the command line over
// the configuration, starts the inspector for HTTP tunnels, then runs the
// relay session and returns only when it has ended (for the program, its
// end), with the session's result as the command's result.
net::awaitable<CommandResult<>> run_tunnel_command(CliCommand command, Config config);

}  // namespace varnolink
