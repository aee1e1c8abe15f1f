#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/json_writer.hpp"

namespace varnolink {

// One HTTP exchange as the inspector shows it: captured from the tunnel or made by a replay.
// A plain value: copies share nothing. Filled whole where the exchange ends, with
// designated initializers and a fresh id from new_uuid_v4().
struct RequestRecord {
    std::string id;  // lower-case hyphenated v4 UUID
    std::chrono::sys_time<std::chrono::nanoseconds> timestamp;
    std::string method;
    std::string path;
    std::optional<std::uint16_t> status;  // absent when no response was obtained
    std::optional<std::uint64_t> duration_ms;
    std::unordered_map<std::string, std::string> req_headers;
    std::string req_body;
    std::unordered_map<std::string, std::string> res_headers;
    std::string res_body;
    std::optional<std::string> error;  // set by replay only, when no response was obtained
    std::uint16_t local_port = 0;
};

// The record as one compact JSON object, keys in field order, absent optionals as null.
void append_json(std::string& out, const RequestRecord& record);
std::string to_json(const RequestRecord& record);
// A JSON array of the records in the given order.
std::string to_json(const std::vector<RequestRecord>& records);

// RFC 3339 in UTC with "Z"; the fraction has the fewest of 3, 6 or 9 digits that show the
// nanoseconds exactly, and is left out when they are zero.
void append_rfc3339_utc(std::string& out, std::chrono::sys_time<std::chrono::nanoseconds> time);
// The same text as a JSON string value.
void write_rfc3339_utc(JsonWriter& json, std::chrono::sys_time<std::chrono::nanoseconds> time);

}  // namespace varnolink
