#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace varnolink {

// One request of a replayed exchange, as handed to the platform's HTTP client.
struct ReplayHopRequest {
    std::string method;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    const std::string* body = nullptr;  // nullptr: no body at all
};

// What the platform's HTTP client got back for one request.
struct ReplayHopResponse {
    bool head_complete = false;  // a final (non-1xx) response head has fully arrived
    long status = 0;
    std::chrono::steady_clock::time_point head_at;
    std::unordered_map<std::string, std::string> headers;  // see add_response_header
    std::string body;
    bool body_complete = false;           // the body arrived in full
    std::optional<std::string> location;  // a redirect's target as an absolute URL
};

// The transfer itself: one HTTP/1.1 request and its response, no redirect followed, no
// decoding of the body, no time limit, checked TLS. The rules of a replay (redirects,
// which headers follow them, what counts as an answer) are the caller's, so that they
// are the same whichever client the platform offers. One object per exchange, so that
// consecutive hops may reuse a connection.
class ReplayTransfer {
public:
    virtual ~ReplayTransfer() = default;
    // Gives up soon after `abort` is set.
    virtual ReplayHopResponse perform(const ReplayHopRequest& request,
                                      const std::atomic<bool>& abort) = 0;
};

// Why the platform's HTTP client cannot be used at all (a library that could not be
// loaded), or nullopt when it can. Nothing is sent without it, so a replay reports the
// reason as a request it could not build.
std::optional<std::string> replay_client_unavailable();

// The platform's transfer; nullptr when its HTTP client could not be set up.
std::unique_ptr<ReplayTransfer> open_replay_transfer();

// (scheme, host, port) of an absolute URL as one comparable string, for telling whether a
// redirect leaves the origin; nullopt when the URL cannot be parsed.
std::optional<std::string> url_origin(const std::string& url);

// Records one response header: names lower-cased, the last one wins, and a value with
// anything but visible ASCII and tabs is kept empty (it is shown as text).
void add_response_header(std::unordered_map<std::string, std::string>& headers,
                         std::string_view name, std::string_view value);

// `s` without leading and trailing spaces, tabs and line breaks.
std::string_view trim_http_space(std::string_view s);

// ASCII case-insensitive equality of header names.
bool header_name_equals(std::string_view a, std::string_view b);

// Whether `headers` has one named `name` (compared as header_name_equals does).
bool has_header(const std::vector<std::pair<std::string, std::string>>& headers,
                std::string_view name);

}  // namespace varnolink
