/*
 * Converts between the tunnel kinds and their names; both name functions test only for Http, so a
 * further enumerator would come out as tcp until they change.
 */
#include "transport/tunnel_protocol.hpp"

namespace varnolink {

std::string_view json_name(TunnelProtocol protocol) noexcept {
    return protocol == TunnelProtocol::Http ? "http" : "tcp";
}

std::string_view variant_name(TunnelProtocol protocol) noexcept {
    return protocol == TunnelProtocol::Http ? "Http" : "Tcp";
}

std::optional<TunnelProtocol> tunnel_protocol_from_json(std::string_view name) noexcept {
    if (name == "http") return TunnelProtocol::Http;
    if (name == "tcp") return TunnelProtocol::Tcp;
    return std::nullopt;
}

}  // namespace varnolink
