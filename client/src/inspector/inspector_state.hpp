#pragma once

#include <memory>

#include "inspector/request_store.hpp"
#include "inspector/tunnel_status.hpp"

namespace varnolink {

// What the inspector serves: the history of exchanges and the tunnel they passed through.
// Every handler gets its own references.
struct InspectorState {
    std::shared_ptr<RequestStore> store;
    std::shared_ptr<TunnelStatus> tunnel;
};

}  // namespace varnolink
