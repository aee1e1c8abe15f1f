/*
 * Turns recorded exchanges into an HTTP Archive document and names the file it is saved under.
 * har_document opens the log object and has write_entry add one entry per record; that in turn
 * calls the request and response writers. They all append to the same JsonWriter, so the order of
 * calls is the order of the output, and a helper that writes a value has to be called right after
 * the key it belongs to. Captured bodies are compared with the declared Content-Length, and any
 * shortfall ends up in the entry's comment.
 */
#include "inspector/har_export.hpp"

#include <fmt/format.h>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/status.hpp>

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "inspector/inspector_routes.hpp"
#include "support/json_writer.hpp"
#include "support/utf8.hpp"

namespace varnolink {
namespace {

namespace http = boost::beast::http;

// The capture keeps the response body while it is below this many bytes (one chunk more may
// follow), and the request body of the first chunk only.
constexpr std::size_t captured_response_body_limit = 32768;

using HeaderMap = std::unordered_map<std::string, std::string>;

// Scans the whole map because its own lookup is case-sensitive, while header names are not:
// "Content-Length" and "content-length" must both match. The result points into `headers` and is
// valid only as long as that entry is; null means there is no such header.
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
    // The number must fill the whole value: "12, 12" stops at the comma and counts as unknown, as
    // do an empty value and one too large for 64 bits.
    if (ec != std::errc{} || end != value->data() + value->size()) return std::nullopt;
    return n;
}

// {"name":...,"value":...}: how the archive lists headers and query parameters.
void write_name_value(JsonWriter& json, std::string_view name, std::string_view value) {
    json.begin_object().key("name").string(name).key("value").string(value).end_object();
}

void write_headers(JsonWriter& json, const HeaderMap& headers) {
    json.begin_array();
    for (const auto& [name, value] : headers) write_name_value(json, name, value);
    json.end_array();
}

// name=value pairs of the query, percent-decoded where that gives valid UTF-8.
void write_query_string(JsonWriter& json, std::string_view path) {
    json.begin_array();
    const auto question = path.find('?');
    if (question != std::string_view::npos) {
        std::string_view query = path.substr(question + 1);
        // Drops a fragment; without a '#', find gives npos and substr keeps everything. For
        // "/s?a=1&&b#x" the query is "a=1&&b", which yields a=1 and then b with an empty value.
        query = query.substr(0, query.find('#'));
        while (!query.empty()) {
            const auto amp = query.find('&');
            const std::string_view pair = query.substr(0, amp);
            // Advances before the empty-pair check below, so that its `continue` cannot loop
            // forever on "&&".
            query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
            if (pair.empty()) continue;
            const auto equals = pair.find('=');
            auto decoded = [](std::string_view raw) {
                // Name and value are decided separately: one that decodes to invalid UTF-8 keeps
                // its raw text, while the other may still be decoded.
                std::string text = percent_decode_lenient(raw);
                return is_valid_utf8(text) ? text : std::string(raw);
            };
            write_name_value(json, decoded(pair.substr(0, equals)),
                             equals == std::string_view::npos ? std::string()
                                                              : decoded(pair.substr(equals + 1)));
        }
    }
    json.end_array();
}

// Beast answers "<unknown-status>" for codes it does not know; the archive gets an empty text for
// those.
std::string_view status_text(std::uint16_t status) {
    const std::string_view reason = http::obsolete_reason(static_cast<http::status>(status));
    return reason == "<unknown-status>" ? std::string_view{} : reason;
}

// What may be missing from the record's bodies, or empty when nothing is.
std::string cut_bodies_comment(const RequestRecord& record) {
    std::string comment;
    const auto request_length = content_length(record.req_headers);
    // Without a usable Content-Length nothing is said about the request body, since there is
    // nothing to compare it with.
    if (request_length && *request_length > record.req_body.size()) {
        comment +=
            fmt::format("request body cut: only the first chunk was captured ({} of {} bytes)",
                        record.req_body.size(), *request_length);
    }
    const auto response_length = content_length(record.res_headers);
    std::string response_note;
    // A declared length of 50000 with 32768 bytes held gives "response body cut: 32768 of 50000
    // bytes kept". When no length was declared, as with a chunked response, reaching the capture
    // limit is the only hint, hence the "may be" in the other note.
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

// The body as the archive holds it; a missing Content-Type is an empty one.
void write_content_text(JsonWriter& json, const HeaderMap& headers, std::string_view body) {
    const std::string* type = find_header(headers, "content-type");
    json.key("mimeType").string(type ? *type : std::string_view{});
    json.key("text").string(body);
}

void write_request(JsonWriter& json, const RequestRecord& record, std::string_view url) {
    json.begin_object();
    json.key("method").string(record.method);
    json.key("url").string(url);
    json.key("httpVersion").string("HTTP/1.1");
    json.key("cookies").begin_array().end_array();
    json.key("headers");
    write_headers(json, record.req_headers);
    json.key("queryString");
    write_query_string(json, record.path);
    // postData is left out altogether for an empty body, so a plain GET has no such member.
    if (!record.req_body.empty()) {
        json.key("postData").begin_object();
        write_content_text(json, record.req_headers, record.req_body);
        json.end_object();
    }
    json.key("headersSize").number(-1);
    // The captured size, which is smaller than what was sent when the body was cut.
    json.key("bodySize").number(record.req_body.size());
    json.end_object();
}

void write_response(JsonWriter& json, const RequestRecord& record) {
    // A record without a status had no response: it is written as status 0 with an empty text, and
    // the response object is still present with all its members.
    const std::uint16_t status = record.status.value_or(0);
    json.begin_object();
    json.key("status").number(status);
    json.key("statusText").string(record.status ? status_text(status) : "");
    json.key("httpVersion").string("HTTP/1.1");
    json.key("cookies").begin_array().end_array();
    json.key("headers");
    write_headers(json, record.res_headers);
    json.key("content").begin_object();
    json.key("size").number(record.res_body.size());
    write_content_text(json, record.res_headers, record.res_body);
    json.end_object();
    json.key("redirectURL").string("");
    json.key("headersSize").number(-1);
    // -1 is the archive's "not known": there was no response.
    json.key("bodySize")
        .number(record.status ? static_cast<long long>(record.res_body.size()) : -1LL);
    json.end_object();
}

void write_entry(JsonWriter& json, const RequestRecord& record) {
    using namespace std::chrono;
    // An unknown duration counts as 0, so the entry then starts at the record's own timestamp.
    // With 300 ms, a record stamped 12:00:01.500 starts at 12:00:01.200.
    const std::uint64_t duration = record.duration_ms.value_or(0);
    // The record is stamped when the exchange ended; the archive wants when it began.
    const auto started = record.timestamp - milliseconds(duration);
    const std::string url = fmt::format("http://127.0.0.1:{}{}", record.local_port, record.path);

    json.begin_object();
    write_rfc3339_utc(json.key("startedDateTime"), started);
    json.key("time").number(duration);
    json.key("request");
    write_request(json, record, url);
    json.key("response");
    write_response(json, record);
    json.key("cache").begin_object().end_object();
    json.key("timings").begin_object();
    // Only the total is known, so all of it goes under wait; the three parts then add up to the
    // entry's time.
    json.key("send").number(0).key("wait").number(duration).key("receive").number(0);
    json.end_object();

    // Notes on cut bodies come first, then the error, joined by "; ". The member is omitted when
    // there is nothing to say.
    std::string comment = cut_bodies_comment(record);
    if (record.error) {
        if (!comment.empty()) comment += "; ";
        comment += "no response: " + *record.error;
    }
    if (!comment.empty()) json.key("comment").string(comment);
    json.end_object();
}

}  // namespace

std::string har_document(const std::vector<RequestRecord>& newest_first,
                         std::string_view creator_version) {
    std::string out;
    JsonWriter json(out);
    json.begin_object().key("log").begin_object();
    json.key("version").string("1.2");
    json.key("creator").begin_object();
    json.key("name").string("varnolink").key("version").string(creator_version);
    json.end_object();
    json.key("entries").begin_array();
    // Walks backwards, since the input is newest first and the entries are written oldest first.
    for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it) write_entry(json, *it);
    json.end_array();
    json.end_object().end_object();
    return out;
}

std::string har_file_name(std::chrono::sys_time<std::chrono::nanoseconds> now) {
    using namespace std::chrono;
    // The UTC midnight at or before `now`; floor rounds down even for times before 1970, so the
    // time of day left over is never negative.
    const auto day = floor<days>(now);
    const year_month_day date(day);
    // Fractions of a second are dropped: 09:15:00.9 gives 091500, and two exports within one
    // second get the same name.
    const hh_mm_ss clock(floor<seconds>(now - day));
    return fmt::format("varnolink-{:04}{:02}{:02}T{:02}{:02}{:02}Z.har",
                       static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                       static_cast<unsigned>(date.day()), clock.hours().count(),
                       clock.minutes().count(), clock.seconds().count());
}

}  // namespace varnolink
