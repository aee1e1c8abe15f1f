#pragma once

#include <cstdint>
#include <memory>

#include "inspector/inspector_state.hpp"
#include "support/net.hpp"

namespace varnolink {

// Serves the inspector page and its JSON interface over the state's history and tunnel on
// 127.0.0.1:port (IPv4 loopback only) until the process ends. When the port cannot be bound it
// writes one warning line to standard error and returns; the tunnel goes on without an inspector.
net::awaitable<void> run_inspector(InspectorState state, std::uint16_t port);

}  // namespace varnolink
