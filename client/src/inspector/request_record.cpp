#include "inspector/request_record.hpp"

#include <fmt/format.h>

#include <iterator>
#include <utility>

#include "support/json_string.hpp"

namespace varnolink {
namespace {

void append_headers(std::string& out, const std::unordered_map<std::string, std::string>& headers) {
    out += '{';
    bool first = true;
    for (const auto& [name, value] : headers) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, name);
        out += ':';
        append_json_string(out, value);
    }
    out += '}';
}

template <class Int>
void append_optional_integer(std::string& out, const std::optional<Int>& value) {
    if (value) {
        fmt::format_to(std::back_inserter(out), "{}", *value);
    } else {
        out += "null";
    }
}

}  // namespace

void append_rfc3339_utc(std::string& out, std::chrono::sys_time<std::chrono::nanoseconds> time) {
    using namespace std::chrono;
    const auto day = floor<days>(time);
    const year_month_day date(day);
    const hh_mm_ss clock(floor<seconds>(time - day));
    const auto nanos = (time - floor<seconds>(time)).count();
    auto it = fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}",
                             static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                             static_cast<unsigned>(date.day()), clock.hours().count(),
                             clock.minutes().count(), clock.seconds().count());
    if (nanos == 0) {
        // whole second: no fraction
    } else if (nanos % 1'000'000 == 0) {
        it = fmt::format_to(it, ".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
        it = fmt::format_to(it, ".{:06}", nanos / 1'000);
    } else {
        it = fmt::format_to(it, ".{:09}", nanos);
    }
    out += 'Z';
}

void append_json(std::string& out, const RequestRecord& record) {
    out += "{\"id\":";
    append_json_string(out, record.id);
    out += ",\"timestamp\":\"";
    append_rfc3339_utc(out, record.timestamp);
    out += "\",\"method\":";
    append_json_string(out, record.method);
    out += ",\"path\":";
    append_json_string(out, record.path);
    out += ",\"status\":";
    append_optional_integer(out, record.status);
    out += ",\"duration_ms\":";
    append_optional_integer(out, record.duration_ms);
    out += ",\"req_headers\":";
    append_headers(out, record.req_headers);
    out += ",\"req_body\":";
    append_json_string(out, record.req_body);
    out += ",\"res_headers\":";
    append_headers(out, record.res_headers);
    out += ",\"res_body\":";
    append_json_string(out, record.res_body);
    out += ",\"error\":";
    if (record.error) {
        append_json_string(out, *record.error);
    } else {
        out += "null";
    }
    fmt::format_to(std::back_inserter(out), ",\"local_port\":{}}}", record.local_port);
}

std::string to_json(const RequestRecord& record) {
    std::string out;
    append_json(out, record);
    return out;
}

std::string to_json(const std::vector<RequestRecord>& records) {
    std::string out = "[";
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i != 0) out += ',';
        append_json(out, records[i]);
    }
    out += ']';
    return out;
}

}  // namespace varnolink
