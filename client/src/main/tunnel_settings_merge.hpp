#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "agent/tunnel_settings.hpp"
#include "main/cli_command.hpp"
#include "main/config.hpp"

namespace varnolink {

inline constexpr const char* default_relay_port_suffix = ":8640";

// An HTTP tunnel's relay address gets the default relay port when it has no
// colon anywhere (a host with a port and IPv6 literals are left alone).
std::string complete_relay_address(std::string address);

// The merged settings of a tunnel command (the store is not filled in), plus
// the inspector port for HTTP tunnels. The command line wins over the
// configuration; an option given with an empty value is used as it is.
struct TunnelLaunch {
    TunnelSettings settings;
    std::optional<std::uint16_t> inspector_port;  // HTTP only
};
std::optional<TunnelLaunch> merge_tunnel_settings(const CliCommand& command, const Config& config);

}  // namespace varnolink
