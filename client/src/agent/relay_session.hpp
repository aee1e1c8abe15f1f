#pragma once

#include "agent/tunnel_settings.hpp"
#include "support/error.hpp"
#include "support/net.hpp"

namespace varnolink {

inline constexpr const char* kClientName = "varnolink-cli";

// Connects to the relay, registers the one tunnel, prints the banner and runs
// the session until the relay connection ends. Errors: the connection cannot
// be opened, the handshake fails, or the relay refuses the tunnel; once the
// tunnel is registered the session always ends in success.
net::awaitable<CommandResult<>> run_tunnel(TunnelSettings settings);

}  // namespace varnolink
