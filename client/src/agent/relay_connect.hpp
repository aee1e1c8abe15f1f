#pragma once

#include <string>
#include <string_view>

#include "support/net.hpp"
#include "support/result.hpp"

namespace varnolink {

// Host and port of a "host:port" address (the port after the last colon; an
// IPv6 literal may be bracketed), or the error text.
struct HostAndPort {
    std::string host;
    std::string port;
    friend bool operator==(const HostAndPort&, const HostAndPort&) = default;
};
Result<HostAndPort, std::string> split_host_port(std::string_view address);

// Resolves `address` and tries every address it names in turn; the first
// connection that succeeds is returned with TCP_NODELAY set. The error is the
// last attempt's text, or "could not resolve to any address".
net::awaitable<Result<net::ip::tcp::socket, std::string>> connect_to_relay(std::string address);

}  // namespace varnolink
