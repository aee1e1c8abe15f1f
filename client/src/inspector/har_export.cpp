#include "inspector/har_export.hpp"

#include <fmt/format.h>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/status.hpp>

#include <charconv>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "inspector/inspector_routes.hpp"
#include "support/json_string.hpp"
#include "support/utf8.hpp"

namespace varnolink {
namespace {

namespace http = boost::beast::http;

// The capture keeps the response body while it is below this many bytes (one chunk more may
// follow), and the request body of the first chunk only.
constexpr std::size_t captured_response_body_limit = 32768;

using HeaderMap = std::unordered_map<std::string, std::string>;

const std::string* find_header(const HeaderMap& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (boost::beast::iequals(key, name)) return &value;
    }
    return nullptr;
}

std::optional<std::uint64_t> content_length(const HeaderMap& headers) {
    const std::string* value = find_header(headers, "content-length");
    if (value == nullptr) return std::nullopt;
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
    if (ec != std::errc{} || end != value->data() + value->size()) return std::nullopt;
    return n;
}

void append_string_member(std::string& out, std::string_view name, std::string_view value) {
    append_json_string(out, name);
    out += ':';
    append_json_string(out, value);
}

void append_headers(std::string& out, const HeaderMap& headers) {
    out += '[';
    bool first = true;
    for (const auto& [name, value] : headers) {
        if (!first) out += ',';
        first = false;
        out += '{';
        append_string_member(out, "name", name);
        out += ',';
        append_string_member(out, "value", value);
        out += '}';
    }
    out += ']';
}

// name=value pairs of the query, percent-decoded where that gives valid UTF-8.
void append_query_string(std::string& out, std::string_view path) {
    out += '[';
    const auto question = path.find('?');
    if (question != std::string_view::npos) {
        std::string_view query = path.substr(question + 1);
        query = query.substr(0, query.find('#'));
        bool first = true;
        while (!query.empty()) {
            const auto amp = query.find('&');
            const std::string_view pair = query.substr(0, amp);
            query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
            if (pair.empty()) continue;
            const auto equals = pair.find('=');
            auto decoded = [](std::string_view raw) {
                std::string text = percent_decode_lenient(raw);
                return is_valid_utf8(text) ? text : std::string(raw);
            };
            if (!first) out += ',';
            first = false;
            out += '{';
            append_string_member(out, "name", decoded(pair.substr(0, equals)));
            out += ',';
            append_string_member(out, "value",
                                 equals == std::string_view::npos
                                     ? std::string()
                                     : decoded(pair.substr(equals + 1)));
            out += '}';
        }
    }
    out += ']';
}

std::string_view status_text(std::uint16_t status) {
    const std::string_view reason = http::obsolete_reason(static_cast<http::status>(status));
    return reason == "<unknown-status>" ? std::string_view{} : reason;
}

// What may be missing from the record's bodies, or empty when nothing is.
std::string cut_bodies_comment(const RequestRecord& record) {
    std::string comment;
    const auto request_length = content_length(record.req_headers);
    if (request_length && *request_length > record.req_body.size()) {
        comment +=
            fmt::format("request body cut: only the first chunk was captured ({} of {} bytes)",
                        record.req_body.size(), *request_length);
    }
    const auto response_length = content_length(record.res_headers);
    std::string response_note;
    if (response_length && *response_length > record.res_body.size()) {
        response_note = fmt::format("response body cut: {} of {} bytes kept",
                                    record.res_body.size(), *response_length);
    } else if (!response_length && record.res_body.size() >= captured_response_body_limit) {
        response_note =
            fmt::format("response body may be cut: {} bytes kept, the capture keeps about 32 KiB",
                        record.res_body.size());
    }
    if (!response_note.empty()) {
        if (!comment.empty()) comment += "; ";
        comment += response_note;
    }
    return comment;
}

void append_entry(std::string& out, const RequestRecord& record) {
    using namespace std::chrono;
    const std::uint64_t duration = record.duration_ms.value_or(0);
    // The record is stamped when the exchange ended; the archive wants when it began.
    const auto started = record.timestamp - milliseconds(duration);
    const std::string url = fmt::format("http://127.0.0.1:{}{}", record.local_port, record.path);

    out += "{\"startedDateTime\":\"";
    append_rfc3339_utc(out, started);
    fmt::format_to(std::back_inserter(out), "\",\"time\":{},\"request\":{{", duration);
    append_string_member(out, "method", record.method);
    out += ',';
    append_string_member(out, "url", url);
    out += ",\"httpVersion\":\"HTTP/1.1\",\"cookies\":[],\"headers\":";
    append_headers(out, record.req_headers);
    out += ",\"queryString\":";
    append_query_string(out, record.path);
    if (!record.req_body.empty()) {
        const std::string* type = find_header(record.req_headers, "content-type");
        out += ",\"postData\":{";
        append_string_member(out, "mimeType", type ? *type : std::string_view{});
        out += ',';
        append_string_member(out, "text", record.req_body);
        out += '}';
    }
    fmt::format_to(std::back_inserter(out), ",\"headersSize\":-1,\"bodySize\":{}}}",
                   record.req_body.size());

    const std::uint16_t status = record.status.value_or(0);
    fmt::format_to(std::back_inserter(out), ",\"response\":{{\"status\":{},", status);
    append_string_member(out, "statusText", record.status ? status_text(status) : "");
    out += ",\"httpVersion\":\"HTTP/1.1\",\"cookies\":[],\"headers\":";
    append_headers(out, record.res_headers);
    const std::string* type = find_header(record.res_headers, "content-type");
    fmt::format_to(std::back_inserter(out), ",\"content\":{{\"size\":{},", record.res_body.size());
    append_string_member(out, "mimeType", type ? *type : std::string_view{});
    out += ',';
    append_string_member(out, "text", record.res_body);
    out += "},\"redirectURL\":\"\",\"headersSize\":-1,\"bodySize\":";
    fmt::format_to(std::back_inserter(out), "{}",
                   record.status ? static_cast<long long>(record.res_body.size()) : -1LL);
    fmt::format_to(std::back_inserter(out),
                   "}},\"cache\":{{}},\"timings\":{{\"send\":0,\"wait\":{},\"receive\":0}}",
                   duration);

    std::string comment = cut_bodies_comment(record);
    if (record.error) {
        if (!comment.empty()) comment += "; ";
        comment += "no response: " + *record.error;
    }
    if (!comment.empty()) {
        out += ',';
        append_string_member(out, "comment", comment);
    }
    out += '}';
}

}  // namespace

std::string har_document(const std::vector<RequestRecord>& newest_first,
                         std::string_view creator_version) {
    std::string out = "{\"log\":{\"version\":\"1.2\",\"creator\":{\"name\":\"varnolink\",";
    append_string_member(out, "version", creator_version);
    out += "},\"entries\":[";
    for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it) {
        if (it != newest_first.rbegin()) out += ',';
        append_entry(out, *it);
    }
    out += "]}}";
    return out;
}

std::string har_file_name(std::chrono::sys_time<std::chrono::nanoseconds> now) {
    using namespace std::chrono;
    const auto day = floor<days>(now);
    const year_month_day date(day);
    const hh_mm_ss clock(floor<seconds>(now - day));
    return fmt::format("varnolink-{:04}{:02}{:02}T{:02}{:02}{:02}Z.har",
                       static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                       static_cast<unsigned>(date.day()), clock.hours().count(),
                       clock.minutes().count(), clock.seconds().count());
}

}  // namespace varnolink
