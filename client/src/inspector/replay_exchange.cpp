/*
 * Carries one replay from the first request to the final answer, applying the redirect rules
 * itself and leaving single requests to a ReplayTransfer. A pass of the loop performs one hop,
 * then fails, rewrites the hop request and goes round again, or turns the response into a
 * ReplayOutcome. The header helpers outside the anonymous namespace are shared with the transfer,
 * which fills its header map through them.
 */
#include "inspector/replay_exchange.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "inspector/replay_transfer.hpp"
#include "support/utf8.hpp"

namespace varnolink {
namespace {

using Clock = std::chrono::steady_clock;

// Up to 11 requests can go out: the first one and 10 that follow redirects.
constexpr int max_redirects = 10;

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_visible_ascii_or_tab(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 32 && c <= 126);
    });
}

void drop_headers(std::vector<std::pair<std::string, std::string>>& headers,
                  std::initializer_list<std::string_view> names) {
    std::erase_if(headers, [&](const auto& h) {
        return std::any_of(names.begin(), names.end(),
                           [&](std::string_view n) { return header_name_equals(h.first, n); });
    });
}

// Other 3xx codes, such as 304, are final answers and end the exchange with their own status.
bool is_followed_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Leaves status empty, which marks that no response was obtained; finished_at is filled in by the
// caller's finish.
ReplayOutcome fail(std::string error, Clock::time_point started) {
    ReplayOutcome outcome;
    outcome.error = std::move(error);
    outcome.duration =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    return outcome;
}

}  // namespace

std::string_view trim_http_space(std::string_view s) {
    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

bool header_name_equals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

bool has_header(const std::vector<std::pair<std::string, std::string>>& headers,
                std::string_view name) {
    return std::any_of(headers.begin(), headers.end(),
                       [name](const auto& h) { return header_name_equals(h.first, name); });
}

void add_response_header(std::unordered_map<std::string, std::string>& headers,
                         std::string_view name, std::string_view value) {
    std::string key(name);
    std::transform(key.begin(), key.end(), key.begin(), ascii_lower);
    // Trimmed before the check: a raw value such as " text/html\r\n" ends in control characters
    // that would otherwise blank it.
    value = trim_http_space(value);
    headers[std::move(key)] = is_visible_ascii_or_tab(value) ? std::string(value) : std::string();
}

ReplayOutcome perform_replay_exchange(const OutgoingRequest& request, Clock::time_point started,
                                      const std::atomic<bool>& abort) {
    auto finish = [](ReplayOutcome outcome) {
        outcome.finished_at = std::chrono::time_point_cast<std::chrono::nanoseconds>(
            std::chrono::system_clock::now());
        return outcome;
    };

    // Has to precede open_replay_transfer, which on libcurl relies on the library being loaded.
    if (const auto missing = replay_client_unavailable()) {
        return finish(fail(fmt::format("builder error: {}", *missing), started));
    }
    const std::unique_ptr<ReplayTransfer> transfer = open_replay_transfer();
    // Method, URL and headers are copies because redirects rewrite them; the body is only pointed
    // to, so request must outlive the loop.
    ReplayHopRequest hop_request{request.method, request.url, request.headers,
                                 request.body.empty() ? nullptr : &request.body};
    if (!transfer)
        return finish(
            fail(fmt::format("error sending request for url ({})", request.url), started));

    for (int redirects = 0;; ++redirects) {
        ReplayHopResponse hop = transfer->perform(hop_request, abort);
        // Covers a refused connection and an abort before the head alike. Once the head is in, a
        // later break only costs the body.
        if (!hop.head_complete) {
            return finish(
                fail(fmt::format("error sending request for url ({})", hop_request.url), started));
        }

        if (is_followed_redirect(hop.status) && hop.location) {
            std::string target = std::move(*hop.location);
            if (redirects == max_redirects) {
                return finish(
                    fail(fmt::format("error following redirect for url ({})", target), started));
            }
            // A 302 answering POST becomes GET, while a 302 answering PUT keeps its method and
            // body; a 303 answering PUT becomes GET.
            const bool to_get = hop.status == 303 ? hop_request.method != "HEAD"
                                                  : (hop.status == 301 || hop.status == 302) &&
                                                        hop_request.method == "POST";
            if (to_get) {
                hop_request.method = "GET";
                hop_request.body = nullptr;
                // They described the body that is no longer sent.
                drop_headers(hop_request.headers,
                             {"content-type", "content-encoding", "transfer-encoding"});
            }
            // Credentials meant for the local service do not follow it to another origin.
            if (url_origin(target) != url_origin(hop_request.url)) {
                drop_headers(hop_request.headers, {"authorization", "cookie", "proxy-authorization",
                                                   "www-authenticate"});
            }
            hop_request.url = std::move(target);
            continue;
        }

        ReplayOutcome outcome;
        outcome.status = static_cast<std::uint16_t>(hop.status);
        outcome.headers = std::move(hop.headers);
        // A body that broke off is not shown at all; the response still counts.
        if (hop.body_complete) outcome.body = decode_utf8_lossy(hop.body);
        // Stops at the response head: a head after 200 ms and a body taking 5 s more give 200 ms,
        // while finished_at is read after the body.
        outcome.duration =
            std::chrono::duration_cast<std::chrono::milliseconds>(hop.head_at - started);
        return finish(std::move(outcome));
    }
}

}  // namespace varnolink
