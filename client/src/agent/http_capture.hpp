#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace varnolink {

using HeaderMap = std::unordered_map<std::string, std::string>;

// The request head seen in the first chunk a visitor sent over an HTTP stream.
struct CapturedRequest {
    std::string method;
    std::string path;
    HeaderMap headers;
    std::string body;
};

// What the local service answered: the head of its first chunk and a bounded
// amount of body text.
struct CapturedResponse {
    std::optional<std::uint16_t> status;
    HeaderMap headers;
    std::string body;
};

// Body text keeps growing while it is at most this long before an append, so
// it can end one chunk's text beyond it.
inline constexpr std::size_t max_kept_body_before_append = 32767;

// Method, path, headers and body of a request's first chunk, or nothing when
// its first line has fewer than two fields.
std::optional<CapturedRequest> capture_request(std::string_view chunk);

// Fills `response` from the first chunk read from the local service when its
// status line carries a 16-bit status; otherwise leaves it unchanged and
// returns false.
bool capture_response(std::string_view chunk, CapturedResponse& response);

// Appends a later chunk's text while the kept body is still short enough.
void append_response_body(std::string_view chunk, CapturedResponse& response);

// The status field as an unsigned 16-bit decimal: optional "+", digits, at most 65535.
std::optional<std::uint16_t> parse_status_code(std::string_view field);

}  // namespace varnolink
