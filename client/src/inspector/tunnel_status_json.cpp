/*
 * Renders a tunnel's status and its per-second traffic as JSON text. Both public functions attach
 * a JsonWriter to a local string, write one object in a fixed key order and return the string.
 * Neither reads the live meter: the caller takes the totals or the window first and passes it in.
 */
#include "inspector/tunnel_status_json.hpp"

#include <optional>
#include <vector>

#include "inspector/request_record.hpp"
#include "support/json_writer.hpp"

namespace varnolink {
namespace {

void write_array(JsonWriter& json, const std::vector<std::uint64_t>& values) {
    json.begin_array();
    for (const std::uint64_t value : values) json.number(value);
    json.end_array();
}

// An absent entry still takes up an element, so one index means the same second in every array of
// the metrics.
void write_array(JsonWriter& json, const std::vector<std::optional<std::uint64_t>>& values) {
    json.begin_array();
    for (const std::optional<std::uint64_t>& value : values) json.optional(value);
    json.end_array();
}

}  // namespace

std::string tunnel_status_json(const TunnelStatus& status, const TrafficMeter::Totals& totals,
                               std::uint16_t inspector_port) {
    const TunnelFacts& facts = status.facts();
    std::string out;
    JsonWriter json(out);
    json.begin_object();
    // The address is read through the status object's own lock, apart from the totals, so the two
    // need not stem from the same instant.
    json.key("public_url").optional(status.public_url());
    json.key("protocol").string(json_name(facts.protocol));
    json.key("local_port").number(facts.local_port);
    json.key("relay").string(facts.relay);
    json.key("inspector_port").number(inspector_port);
    write_rfc3339_utc(json.key("started_at"), facts.started_at);
    json.key("requests").number(totals.requests);
    json.key("streams_open").number(totals.streams_open);
    json.key("bytes_in").number(totals.bytes_in);
    json.key("bytes_out").number(totals.bytes_out);
    json.end_object();
    return out;
}

std::string metrics_json(const TrafficMeter::Window& window) {
    std::string out;
    JsonWriter json(out);
    json.begin_object();
    // The window has one entry per second, so this has to change together with the meter's slot
    // length.
    json.key("interval_s").number(1);
    // The key comes first and write_array then supplies its value; the pairs must stay together.
    json.key("requests");
    write_array(json, window.requests);
    json.key("p50_ms");
    write_array(json, window.p50_ms);
    json.key("p95_ms");
    write_array(json, window.p95_ms);
    json.key("bytes_in");
    write_array(json, window.bytes_in);
    json.key("bytes_out");
    write_array(json, window.bytes_out);
    json.end_object();
    return out;
}

}  // namespace varnolink
