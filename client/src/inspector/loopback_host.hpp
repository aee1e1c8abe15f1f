#pragma once

#include <cstdint>
#include <string_view>

namespace varnolink {

// Whether a Host header names this inspector on the loopback interface: 127.0.0.1 or
// localhost, bare or with the inspector's own port. Any other name means the request came
// from a page that reached us through a name it controls (DNS rebinding), and it must not
// read the captured traffic.
bool is_loopback_host(std::string_view host, std::uint16_t port);

}  // namespace varnolink
