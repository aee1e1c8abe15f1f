#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "transport/tunnel_protocol.hpp"

namespace varnolink {

class RequestStore;

// The merged settings of one tunnel, filled once at start-up and owned by the
// relay session from then on.
struct TunnelSettings {
    std::string server_addr;  // "host:port"
    std::optional<std::string> auth_token;
    std::optional<std::string> subdomain;
    std::optional<std::string> custom_domain;
    std::optional<std::uint16_t> remote_port;
    std::uint16_t local_port = 0;
    TunnelProtocol protocol = TunnelProtocol::Http;
    // Not used by the session itself; every stream task gets a reference.
    std::shared_ptr<RequestStore> store;
};

}  // namespace varnolink
