#include "main/tunnel_start.hpp"

#include <exception>
#include <utility>

#include "agent/relay_session.hpp"
#include "inspector/inspector_server.hpp"
#include "inspector/request_store.hpp"
#include "main/tunnel_settings_merge.hpp"
#include "support/unexpected_failure.hpp"

namespace varnolink {

std::string complete_relay_address(std::string address) {
    if (address.find(':') == std::string::npos) address += kDefaultRelayPortSuffix;
    return address;
}

std::optional<TunnelLaunch> merge_tunnel_settings(const CliCommand& command, const Config& config) {
    if (const auto* http = std::get_if<CliCommand::Http>(&command.value)) {
        TunnelLaunch launch;
        launch.settings.server_addr =
            complete_relay_address(http->server.value_or(config.server_addr));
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

net::awaitable<CommandResult<>> start_tunnel(CliCommand command, Config config) {
    auto launch = merge_tunnel_settings(command, config);
    if (!launch) co_return Error("not a tunnel command");

    auto store = RequestStore::create(launch->settings.local_port);
    launch->settings.store = store;
    if (launch->inspector_port) {
        // Runs beside the session for the rest of the program; nothing waits
        // for it, and it reports its own bind failure. The io_context owns the
        // task, so it cannot outlive what it runs on; an exception escaping it
        // is a bug and is reported.
        const net::any_io_executor executor = co_await net::this_coro::executor;
        net::co_spawn(executor, run_inspector(std::move(store), *launch->inspector_port),
                      report_if_failed("web inspector"));
    }
    co_return co_await run_tunnel(std::move(launch->settings));
}

}  // namespace varnolink
