/*
 * Turns request records into compact JSON text and timestamps into RFC 3339. The single-record and
 * list functions both end in write_record, so a record has the same shape alone and inside an
 * array. Timestamps are formatted straight into the output string, which the writer exposes
 * through raw.
 */
#include "inspector/request_record.hpp"

#include <fmt/format.h>

#include <iterator>
#include <utility>

#include "support/json_writer.hpp"

namespace varnolink {
namespace {

// The map is unordered, so the headers come out in no fixed order. Names are data, unlike the
// literal keys in write_record, and go through escaping.
void write_headers(JsonWriter& json, const std::unordered_map<std::string, std::string>& headers) {
    json.begin_object();
    for (const auto& [name, value] : headers) json.escaped_key(name).string(value);
    json.end_object();
}

void write_record(JsonWriter& json, const RequestRecord& record) {
    json.begin_object();
    json.key("id").string(record.id);
    write_rfc3339_utc(json.key("timestamp"), record.timestamp);
    json.key("method").string(record.method);
    json.key("path").string(record.path);
    json.key("status").optional(record.status);
    json.key("duration_ms").optional(record.duration_ms);
    json.key("req_headers");
    write_headers(json, record.req_headers);
    json.key("req_body").string(record.req_body);
    json.key("res_headers");
    write_headers(json, record.res_headers);
    json.key("res_body").string(record.res_body);
    json.key("error").optional(record.error);
    json.key("local_port").number(record.local_port);
    json.end_object();
}

}  // namespace

void append_rfc3339_utc(std::string& out, std::chrono::sys_time<std::chrono::nanoseconds> time) {
    using namespace std::chrono;
    // floor rounds towards the past, so the time of day is never negative, even before 1970: one
    // nanosecond before the epoch gives 1969-12-31, 23:59:59 and 999999999 nanoseconds.
    const auto day = floor<days>(time);
    const year_month_day date(day);
    const hh_mm_ss clock(floor<seconds>(time - day));
    const auto nanos = (time - floor<seconds>(time)).count();
    auto it = fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}",
                             static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                             static_cast<unsigned>(date.day()), clock.hours().count(),
                             clock.minutes().count(), clock.seconds().count());
    // The coarsest unit is tried first, because a multiple of a million is also a multiple of a
    // thousand. 120'000'000 gives ".120", 1'000 gives ".000001" and 1'500 gives ".000001500"; the
    // zero padding keeps each digit in its place.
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

void write_rfc3339_utc(JsonWriter& json, std::chrono::sys_time<std::chrono::nanoseconds> time) {
    // The text has only digits and "-:.TZ", so it needs no escaping.
    json.raw([&](std::string& out) {
        // raw takes the text as it is, so the quotes are written here.
        out += '"';
        append_rfc3339_utc(out, time);
        out += '"';
    });
}

void append_json(std::string& out, const RequestRecord& record) {
    JsonWriter json(out);
    write_record(json, record);
}

std::string to_json(const RequestRecord& record) {
    std::string out;
    append_json(out, record);
    return out;
}

std::string to_json(const std::vector<RequestRecord>& records) {
    std::string out;
    JsonWriter json(out);
    json.begin_array();
    for (const RequestRecord& record : records) write_record(json, record);
    json.end_array();
    return out;
}

}  // namespace varnolink
