#pragma once

#include "main/cli_command.hpp"
#include "main/config.hpp"
#include "support/error.hpp"
#include "support/net.hpp"

namespace varnolink {

// Runs the `http` or `tcp` command: merges the command line over the
// configuration, starts the inspector for HTTP tunnels and awaits the relay
// session, whose result is the command's result.
net::awaitable<CommandResult<>> start_tunnel(CliCommand command, Config config);

}  // namespace varnolink
