#include "inspector/tunnel_status_json.hpp"

#include <fmt/format.h>

#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include "inspector/request_record.hpp"
#include "support/json_string.hpp"

namespace varnolink {
namespace {

void append_member(std::string& out, std::string_view name) {
    if (out.back() != '{') out += ',';
    append_json_string(out, name);
    out += ':';
}

void append_number(std::string& out, std::uint64_t value) {
    fmt::format_to(std::back_inserter(out), "{}", value);
}

void append_array(std::string& out, const std::vector<std::uint64_t>& values) {
    out += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ',';
        append_number(out, values[i]);
    }
    out += ']';
}

void append_array(std::string& out, const std::vector<std::optional<std::uint64_t>>& values) {
    out += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ',';
        if (values[i]) {
            append_number(out, *values[i]);
        } else {
            out += "null";
        }
    }
    out += ']';
}

}  // namespace

std::string tunnel_status_json(const TunnelStatus& status, const TrafficMeter::Totals& totals,
                               std::uint16_t inspector_port) {
    const TunnelFacts& facts = status.facts();
    std::string out = "{";
    append_member(out, "public_url");
    if (const auto url = status.public_url()) {
        append_json_string(out, *url);
    } else {
        out += "null";
    }
    append_member(out, "protocol");
    append_json_string(out, json_name(facts.protocol));
    append_member(out, "local_port");
    append_number(out, facts.local_port);
    append_member(out, "relay");
    append_json_string(out, facts.relay);
    append_member(out, "inspector_port");
    append_number(out, inspector_port);
    append_member(out, "started_at");
    out += '"';
    append_rfc3339_utc(out, facts.started_at);
    out += '"';
    append_member(out, "requests");
    append_number(out, totals.requests);
    append_member(out, "streams_open");
    append_number(out, totals.streams_open);
    append_member(out, "bytes_in");
    append_number(out, totals.bytes_in);
    append_member(out, "bytes_out");
    append_number(out, totals.bytes_out);
    out += '}';
    return out;
}

std::string metrics_json(const TrafficMeter::Window& window) {
    std::string out = "{";
    append_member(out, "interval_s");
    out += '1';
    append_member(out, "requests");
    append_array(out, window.requests);
    append_member(out, "p50_ms");
    append_array(out, window.p50_ms);
    append_member(out, "p95_ms");
    append_array(out, window.p95_ms);
    append_member(out, "bytes_in");
    append_array(out, window.bytes_in);
    append_member(out, "bytes_out");
    append_array(out, window.bytes_out);
    out += '}';
    return out;
}

}  // namespace varnolink
