/*
 * Declares plain value structs that carry the relay handshake and stream opening, with a
 * Boost.Describe list after each through which generic code can walk the members. A member left
 * out of its list would still compile and still count in ==, yet code that walks the list would
 * not see it. The handshake records hold vectors of the registration records, so those come first.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>

#include "transport/tunnel_protocol.hpp"

namespace varnolink {

// The JSON records of the relay protocol. Each record's fields are described
// once (BOOST_DESCRIBE_STRUCT, in declared order); that description drives the
// JSON writer, the JSON reader and the diagnostic text. `type_name` is the
// record's name in diagnostics and reader errors.

struct TunnelRegistrationRequest {
    static constexpr std::string_view type_name = "TunnelRegistrationRequest";
    std::string tunnel_id;
    TunnelProtocol protocol = TunnelProtocol::Http;
    // The 16-bit type sets the accepted range: 65535 is read, while 65536 is refused instead of
    // wrapping to 0.
    std::uint16_t local_port = 0;
    // An empty optional is written as null, and both null and an absent member read back as empty.
    std::optional<std::string> subdomain;
    std::optional<std::string> custom_domain;
    std::optional<std::uint16_t> remote_port;
    friend bool operator==(const TunnelRegistrationRequest&,
                           const TunnelRegistrationRequest&) = default;
};
// The order also fixes the positional JSON form: the third array element is local_port, and an
// array of five elements is refused because six are listed.
BOOST_DESCRIBE_STRUCT(TunnelRegistrationRequest, (),
                      (tunnel_id, protocol, local_port, subdomain, custom_domain, remote_port))

struct ClientHandshake {
    static constexpr std::string_view type_name = "ClientHandshake";
    std::string client_version;
    std::string client_name;
    std::optional<std::string> auth_token;
    std::vector<TunnelRegistrationRequest> tunnels;
    friend bool operator==(const ClientHandshake&, const ClientHandshake&) = default;
};
BOOST_DESCRIBE_STRUCT(ClientHandshake, (), (client_version, client_name, auth_token, tunnels))

struct TunnelRegistrationResponse {
    static constexpr std::string_view type_name = "TunnelRegistrationResponse";
    std::string tunnel_id;
    TunnelProtocol protocol = TunnelProtocol::Http;
    std::optional<std::string> assigned_subdomain;
    std::optional<std::string> custom_domain;
    std::string public_url;
    std::optional<std::uint16_t> assigned_port;
    std::uint16_t local_port = 0;
    friend bool operator==(const TunnelRegistrationResponse&,
                           const TunnelRegistrationResponse&) = default;
};
// Both ports are 16-bit integers, so swapping them here would silently exchange them in positional
// input ending in 40123,5432.
BOOST_DESCRIBE_STRUCT(TunnelRegistrationResponse, (),
                      (tunnel_id, protocol, assigned_subdomain, custom_domain, public_url,
                       assigned_port, local_port))

struct ServerHandshakeResponse {
    static constexpr std::string_view type_name = "ServerHandshakeResponse";
    bool success = false;
    std::string client_id;
    std::string server_version;
    // Nothing in this type ties it to success; a failed answer may leave it empty.
    std::optional<std::string> error;
    std::vector<TunnelRegistrationResponse> tunnels;
    friend bool operator==(const ServerHandshakeResponse&,
                           const ServerHandshakeResponse&) = default;
};
BOOST_DESCRIBE_STRUCT(ServerHandshakeResponse, (),
                      (success, client_id, server_version, error, tunnels))

// Carried by a StreamOpen frame: which tunnel a new stream belongs to.
struct StreamOpenPayload {
    static constexpr std::string_view type_name = "StreamOpenPayload";
    std::string tunnel_id;
    std::string client_ip;
    TunnelProtocol protocol = TunnelProtocol::Http;
    friend bool operator==(const StreamOpenPayload&, const StreamOpenPayload&) = default;
};
BOOST_DESCRIBE_STRUCT(StreamOpenPayload, (), (tunnel_id, client_ip, protocol))

}  // namespace varnolink
