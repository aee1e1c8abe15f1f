#include "main/tunnel_start.hpp"

namespace varnolink {

net::awaitable<CommandResult<>> start_tunnel(CliCommand, Config) {
    co_return Error("tunnels are not available in this build yet");
}

}  // namespace varnolink
