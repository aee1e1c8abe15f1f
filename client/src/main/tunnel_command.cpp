#include "main/tunnel_command.hpp"

#include <chrono>
#include <exception>
#include <utility>

#include "agent/relay_session.hpp"
#include "inspector/inspector_server.hpp"
#include "inspector/request_store.hpp"
#include "inspector/tunnel_status.hpp"
#include "main/tunnel_settings_merge.hpp"
#include "support/unexpected_failure.hpp"

namespace varnolink {

net::awaitable<CommandResult<>> run_tunnel_command(CliCommand command, Config config) {
    auto launch = merge_tunnel_settings(command, config);
    if (!launch) co_return Error("not a tunnel command");

    auto store = RequestStore::create(launch->settings.local_port);
    launch->settings.store = store;
    auto status =
        TunnelStatus::create({.protocol = launch->settings.protocol,
                              .local_port = launch->settings.local_port,
                              .relay = launch->settings.server_addr,
                              .started_at = std::chrono::time_point_cast<std::chrono::nanoseconds>(
                                  std::chrono::system_clock::now())});
    launch->settings.status = status;
    if (launch->inspector_port) {
        // Runs beside the session for the rest of the program; nothing waits
        // for it, and it reports its own bind failure. The io_context owns the
        // task, so it cannot outlive what it runs on; an exception escaping it
        // is a bug and is reported.
        const net::any_io_executor executor = co_await net::this_coro::executor;
        net::co_spawn(executor,
                      run_inspector({std::move(store), std::move(status)}, *launch->inspector_port),
                      report_if_failed("web inspector"));
    }
    co_return co_await run_tunnel(std::move(launch->settings));
}

}  // namespace varnolink
