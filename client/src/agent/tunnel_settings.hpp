#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "transport/tunnel_protocol.hpp"

namespace varnolink {

class RequestStore;
class TunnelStatus;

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
    // Where HTTP exchanges are recorded; the session moves it into the
    // streams' StreamEnvironment.
    std::shared_ptr<RequestStore> store;
    // Gets the public address once granted; every stream task counts its traffic there.
    // Required: the caller creates it, so the inspector can show it before the relay answers.
    std::shared_ptr<TunnelStatus> status;
};

}  // namespace varnolink
