#pragma once

#include <cstdint>
#include <string_view>

namespace varnolink {

// Whether a Host header names this inspector on the loopback interface: 127.0.0.1 or
// localhost, bare or with the inspector's own port. Any other name means the request came
// from a page that reached us through a name it controls (DNS rebinding), and it must not
// read the captured traffic.
bool is_loopback_host(std::string_view host, std::uint16_t port);

// Whether an Origin header names a page served by this inspector: http, 127.0.0.1 or
// localhost, and the inspector's port (left out when it is 80, as browsers do). Calls that
// change what the local service receives or what the history holds are refused from any other
// origin, so that a page elsewhere cannot make the browser send them.
bool is_own_origin(std::string_view origin, std::uint16_t port);

// Whether a Content-Type names JSON: application/json, any letter case, with or without
// parameters. A browser sends that type across origins only after asking first, which this
// server never grants.
bool is_json_content_type(std::string_view content_type);

}  // namespace varnolink
