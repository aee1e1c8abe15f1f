#include "agent/relay_session.hpp"

#include <utility>

#include "agent/banner.hpp"
#include "agent/console_output.hpp"
#include "agent/control_loop.hpp"
#include "agent/relay_connect.hpp"
#include "support/console_style.hpp"
#include "support/uuid.hpp"
#include "transport/transport.hpp"

namespace varnolink {
namespace {

// "tun-" and the first 8 hex digits of a fresh v4 UUID.
std::string new_tunnel_id() {
    return "tun-" + new_uuid_v4().substr(0, 8);
}

Frame handshake_frame(const TunnelSettings& settings) {
    TunnelRegistrationRequest request;
    request.tunnel_id = new_tunnel_id();
    request.protocol = settings.protocol;
    request.local_port = settings.local_port;
    request.subdomain = settings.subdomain;
    request.custom_domain = settings.custom_domain;
    request.remote_port = settings.remote_port;

    ClientHandshake handshake;
    handshake.client_version = VARNOLINK_VERSION;
    handshake.client_name = kClientName;
    handshake.auth_token = settings.auth_token;
    handshake.tunnels.push_back(std::move(request));
    return Frame{Frame::Control{ControlMessage{std::move(handshake)}}};
}

// Judges the one frame that answers the handshake: the granted tunnel, or the
// error to return (after printing a rejection).
CommandResult<TunnelRegistrationResponse> judge_answer(const std::optional<Frame>& answer) {
    if (!answer) return Error("Unexpected response from server: None");
    const auto* control = std::get_if<Frame::Control>(&answer->value);
    const auto* response =
        control ? std::get_if<ServerHandshakeResponse>(&control->message.value) : nullptr;
    if (response == nullptr) {
        return Error("Unexpected response from server: Some(" + answer->debug_text() + ")");
    }
    if (!response->success) {
        const std::string reason = response->error.value_or("Unknown server error");
        print_stderr("\n" + styled("Tunnel Registration Rejected:", {Sgr::Bold, Sgr::BrightRed}) +
                     " " + reason + "\n");
        return Error(reason);
    }
    if (response->tunnels.empty()) return Error("Server returned no tunnel configurations");
    return response->tunnels.front();
}

// The executor beneath a strand: streams get strands of their own over it
// instead of queueing behind the caller's strand.
net::any_io_executor base_executor(const net::any_io_executor& executor) {
    using IoStrand = net::strand<net::io_context::executor_type>;
    using AnyStrand = net::strand<net::any_io_executor>;
    if (const auto* strand = executor.target<IoStrand>()) return strand->get_inner_executor();
    if (const auto* strand = executor.target<AnyStrand>()) return strand->get_inner_executor();
    return executor;
}

}  // namespace

net::awaitable<CommandResult<>> run_tunnel(TunnelSettings settings) {
    print_stdout(styled("Connecting to Varnolta Relay Server...", {Sgr::Dim}) + "\n");

    auto connected = co_await connect_to_relay(settings.server_addr);
    if (!connected) {
        print_stderr(styled("ERROR:", {Sgr::Bold, Sgr::BrightRed}) +
                     " Failed to connect to Varnolta relay at " + settings.server_addr + ": " +
                     connected.error() + "\n");
        co_return Error(std::move(connected).error());
    }
    Transport transport(std::move(connected).value());

    Frame handshake = handshake_frame(settings);
    auto sent = co_await transport.send(std::move(handshake));
    if (!sent) co_return sent.error().to_error();
    auto answer = co_await transport.recv();
    if (!answer) co_return answer.error().to_error();
    auto granted = judge_answer(*answer);
    if (!granted) co_return std::move(granted).error();

    print_stdout(banner_text(color_enabled(), granted->public_url, settings.local_port,
                             settings.protocol, settings.server_addr));

    const net::any_io_executor caller = co_await net::this_coro::executor;
    ControlLoopSettings loop_settings{std::move(settings.store), settings.local_port,
                                      base_executor(caller)};
    co_await run_control_loop(std::move(transport), std::move(loop_settings));
    co_return Ok{};
}

}  // namespace varnolink
