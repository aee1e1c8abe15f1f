#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "inspector/request_record.hpp"
#include "support/result.hpp"

namespace varnolink {

// The request a replay sends, ready for the HTTP client: everything here has been checked.
struct OutgoingRequest {
    std::string method;  // one of GET POST PUT DELETE PATCH HEAD OPTIONS
    std::string url;     // absolute, normalised, always on 127.0.0.1
    std::vector<std::pair<std::string, std::string>> headers;  // host and content-length removed
    std::string body;                                          // empty: no body at all
};

// Why a replay could not even be sent.
struct BuilderError {
    std::string message = "builder error";
};

// Turns a recorded request into the one replay sends to the local service on `port`. The
// recorded path must start with "/": anything else (an absolute-form or authority-form target,
// or "@host/x", which would otherwise be read as user info) could move the request off the
// loopback host. Header names must be HTTP tokens and values free of control bytes.
Result<OutgoingRequest, BuilderError> build_replay_request(const RequestRecord& source,
                                                           std::uint16_t port);

// The method replay sends for a recorded one: upper-cased, and anything but POST, PUT, DELETE,
// PATCH, HEAD and OPTIONS (TRACE and CONNECT included) becomes GET.
std::string replay_method_for(std::string_view recorded);

// "http://127.0.0.1:<port>" followed by `path`, normalised the way a URL parser would: tabs and
// line breaks removed, the fragment dropped, dot segments resolved, "\" read as "/" in the path,
// and bytes that may not appear raw percent-encoded. nullopt when `path` does not start with "/".
std::optional<std::string> loopback_url(std::uint16_t port, std::string_view path);

bool is_valid_header_name(std::string_view name);
bool is_valid_header_value(std::string_view value);

}  // namespace varnolink
