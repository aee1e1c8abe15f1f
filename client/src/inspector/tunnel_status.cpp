/*
 * Creates the shared tunnel state and guards its public address with a mutex; readers get a copy,
 * so no reference outlives the lock.
 */
#include "inspector/tunnel_status.hpp"

#include <utility>

namespace varnolink {

std::shared_ptr<TunnelStatus> TunnelStatus::create(TunnelFacts facts) {
    return std::make_shared<TunnelStatus>(PrivateTag{}, std::move(facts));
}

void TunnelStatus::set_public_url(std::string url) {
    std::lock_guard lock(mutex_);
    public_url_ = std::move(url);
}

std::optional<std::string> TunnelStatus::public_url() const {
    std::lock_guard lock(mutex_);
    return public_url_;
}

}  // namespace varnolink
