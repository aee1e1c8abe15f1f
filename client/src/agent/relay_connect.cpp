/*
 * Turns address text into a connected TCP socket. The text is split without any lookup, the
 * resolver turns host and port into endpoints, and those are tried in order. A failed step returns
 * its error text to the caller, since the error codes are redirected instead of thrown.
 */
#include "agent/relay_connect.hpp"

#include <charconv>
#include <cstdint>

#include "support/platform_error_text.hpp"

namespace varnolink {

using net::ip::tcp;

Result<HostAndPort, std::string> split_host_port(std::string_view address) {
    // The last colon also splits an unbracketed IPv6 literal: "::1:7000" gives host "::1" and port
    // "7000".
    const std::size_t colon = address.rfind(':');
    if (colon == std::string_view::npos) return std::string("invalid socket address");
    std::string_view host = address.substr(0, colon);
    const std::string_view port = address.substr(colon + 1);
    std::uint16_t number = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    // Parsing stops at the first non-digit, so "80x" fails the end check, while "70000" does not
    // fit 16 bits and sets the error.
    if (port.empty() || error != std::errc() || end != port.data() + port.size()) {
        return std::string("invalid port value");
    }
    // The size check keeps front() and back() off an empty host, which ":7000" yields and which is
    // passed on unchanged.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    return HostAndPort{std::string(host), std::to_string(number)};
}

net::awaitable<Result<tcp::socket, std::string>> connect_to_relay(std::string address) {
    const auto parts = split_host_port(address);
    if (!parts) co_return parts.error();

    const auto executor = co_await net::this_coro::executor;
    tcp::resolver resolver(executor);
    boost::system::error_code resolve_error;
    const auto endpoints =
        co_await resolver.async_resolve(parts->host, parts->port, tcp::resolver::numeric_service,
                                        net::redirect_error(net::use_awaitable, resolve_error));
    if (resolve_error) co_return system_error_text(resolve_error);
    if (endpoints.empty()) co_return std::string("could not resolve to any address");

    // Each address in turn until one answers; the error is the last address's.
    tcp::socket socket(executor);
    boost::system::error_code connect_error;
    co_await net::async_connect(socket, endpoints,
                                net::redirect_error(net::use_awaitable, connect_error));
    if (connect_error) co_return system_error_text(connect_error);
    // Every frame is one write: Nagle would hold small frames back.
    boost::system::error_code ignored;
    // A failure is ignored because the connection still works without the option.
    socket.set_option(tcp::no_delay(true), ignored);
    co_return std::move(socket);
}

}  // namespace varnolink
