#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "transport/tunnel_protocol.hpp"

namespace varnolink {

// The whole banner printed once the relay granted the tunnel, ending with the
// heading of the traffic log.
std::string banner_text(bool color, std::string_view public_url, std::uint16_t local_port,
                        TunnelProtocol protocol, std::string_view server_addr);

}  // namespace varnolink
