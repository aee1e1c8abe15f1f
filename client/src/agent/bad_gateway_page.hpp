#pragma once

#include <cstdint>
#include <string>

namespace varnolink {

// The ready-made answer an HTTP visitor gets when nothing accepts connections
// on the local port.
std::string bad_gateway_page(std::uint16_t local_port);

}  // namespace varnolink
