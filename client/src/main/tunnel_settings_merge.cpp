/*
 * Resolves each tunnel option to one value, taking the command line first and the configuration
 * second. The held command alternative selects the branch, and fields that branch doesn't set keep
 * their defaults. run_tunnel_command relies on this: an empty result becomes its error, and a set
 * inspector port makes it start the inspector.
 */
#include "main/tunnel_settings_merge.hpp"

#include <variant>

namespace varnolink {

std::string complete_relay_address(std::string address) {
    if (address.find(':') == std::string::npos) address += default_relay_port_suffix;
    return address;
}

std::optional<TunnelLaunch> merge_tunnel_settings(const CliCommand& command, const Config& config) {
    if (const auto* http = std::get_if<CliCommand::Http>(&command.value)) {
        TunnelLaunch launch;
        // The fallback is chosen before completion, so an address from the configuration gains the
        // default port too.
        launch.settings.server_addr =
            complete_relay_address(http->server.value_or(config.server_addr));
        // Tests presence, not content: an empty token on the command line still overrides the
        // saved one.
        launch.settings.auth_token = http->auth ? http->auth : config.auth_token;
        launch.settings.subdomain = http->subdomain;
        launch.settings.custom_domain = http->domain;
        launch.settings.local_port = http->port;
        launch.settings.protocol = TunnelProtocol::Http;
        launch.inspector_port = http->inspect_port.value_or(config.inspector_port);
        return launch;
    }
    if (const auto* tcp = std::get_if<CliCommand::Tcp>(&command.value)) {
        TunnelLaunch launch;
        launch.settings.server_addr = tcp->server.value_or(config.server_addr);
        launch.settings.auth_token = tcp->auth ? tcp->auth : config.auth_token;
        launch.settings.remote_port = tcp->remote_port;
        launch.settings.local_port = tcp->port;
        launch.settings.protocol = TunnelProtocol::Tcp;
        return launch;
    }
    return std::nullopt;
}

}  // namespace varnolink
