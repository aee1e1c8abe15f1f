#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "inspector/traffic_meter.hpp"
#include "transport/tunnel_protocol.hpp"

namespace varnolink {

// What a tunnel is, fixed when it starts.
struct TunnelFacts {
    TunnelProtocol protocol = TunnelProtocol::Http;
    std::uint16_t local_port = 0;
    std::string relay;  // the relay address as the banner shows it
    std::chrono::sys_time<std::chrono::nanoseconds> started_at;
};

// One tunnel's state as the inspector reports it: its facts, the public address once the
// relay has granted it, and the traffic counters the stream tasks keep. Shared by the tunnel
// start, the relay session, every stream task and the inspector.
//
// Thread safety: every member may be called from any thread at once.
class TunnelStatus {
    struct PrivateTag {};

public:
    static std::shared_ptr<TunnelStatus> create(TunnelFacts facts);
    TunnelStatus(PrivateTag, TunnelFacts facts) : facts_(std::move(facts)) {}

    const TunnelFacts& facts() const noexcept { return facts_; }
    // Called once the relay has registered the tunnel, with the address the banner prints.
    void set_public_url(std::string url);
    // nullopt until the tunnel is registered.
    std::optional<std::string> public_url() const;

    TrafficMeter& meter() noexcept { return meter_; }
    const TrafficMeter& meter() const noexcept { return meter_; }

private:
    const TunnelFacts facts_;
    mutable std::mutex mutex_;
    std::optional<std::string> public_url_;  // guarded by mutex_
    TrafficMeter meter_;
};

}  // namespace varnolink
