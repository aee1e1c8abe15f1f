#pragma once

#include <cstdint>
#include <string>

#include "inspector/traffic_meter.hpp"
#include "inspector/tunnel_status.hpp"

namespace varnolink {

// GET /api/tunnel: {"public_url","protocol","local_port","relay","inspector_port",
// "started_at","requests","streams_open","bytes_in","bytes_out"}, compact, in that order;
// public_url is null until the relay has registered the tunnel.
std::string tunnel_status_json(const TunnelStatus& status, const TrafficMeter::Totals& totals,
                               std::uint16_t inspector_port);

// GET /api/metrics: {"interval_s":1,"requests":[...],"p50_ms":[...],"p95_ms":[...],
// "bytes_in":[...],"bytes_out":[...]}, each array oldest first; a second in which no stream
// ended has null percentiles.
std::string metrics_json(const TrafficMeter::Window& window);

}  // namespace varnolink
