#include "inspector/replay_exchange.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <memory>
#include <string_view>
#include <variant>
#include <vector>

#include "inspector/curl_library.hpp"
#include "support/utf8.hpp"

namespace varnolink {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int max_redirects = 10;

// The loaded library; only reached once perform_replay_exchange has seen it load.
const CurlLibrary& curl_api() {
    return std::get<CurlLibrary>(curl_library());
}

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_api().easy_cleanup(handle); }
};
struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_api().slist_free_all(list); }
};
struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_api().url_cleanup(url); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower_case(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

bool has_header(const std::vector<std::pair<std::string, std::string>>& headers,
                std::string_view name) {
    return std::any_of(headers.begin(), headers.end(),
                       [name](const auto& h) { return iequals(h.first, name); });
}

void drop_headers(std::vector<std::pair<std::string, std::string>>& headers,
                  std::initializer_list<std::string_view> names) {
    std::erase_if(headers, [&](const auto& h) {
        return std::any_of(names.begin(), names.end(),
                           [&](std::string_view n) { return iequals(h.first, n); });
    });
}

std::string_view trim(std::string_view s) {
    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

bool is_visible_ascii_or_tab(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 32 && c <= 126);
    });
}

// (scheme, host, port) of an absolute URL, for telling whether a redirect leaves the origin.
std::optional<std::string> origin_of(const std::string& url) {
    CurlUrl handle(curl_api().url());
    if (!handle || curl_api().url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    std::string origin;
    for (const auto part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
        char* text = nullptr;
        const auto flags = part == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0;
        if (curl_api().url_get(handle.get(), part, &text, flags) != CURLUE_OK) return std::nullopt;
        origin += lower_case(text);
        origin += '|';
        curl_api().free(text);
    }
    return origin;
}

// One hop of the exchange: the response collected by curl's callbacks.
struct Hop {
    const std::atomic<bool>* abort = nullptr;
    long status = 0;
    bool head_complete = false;  // a final (non-1xx) response head has fully arrived
    Clock::time_point head_at;
    std::unordered_map<std::string, std::string> headers;
    std::string body;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new response begins (an interim 1xx one may come first): start afresh.
        hop.headers.clear();
        hop.head_complete = false;
        const auto space = line.find(' ');
        long status = 0;
        if (space != std::string_view::npos) {
            std::from_chars(line.data() + space + 1, line.data() + line.size(), status);
        }
        hop.status = status;
        return line.size();
    }
    if (trim(line).empty()) {
        if (hop.status >= 200) {
            hop.head_complete = true;
            hop.head_at = Clock::now();
        }
        return line.size();
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return line.size();
    std::string_view value = line.substr(colon + 1);
    if (value.ends_with("\r\n")) {
        value.remove_suffix(2);
    } else if (value.ends_with('\n')) {
        value.remove_suffix(1);
    }
    value = trim(value);
    // Last one wins; anything but visible ASCII is not shown as text.
    hop.headers[lower_case(line.substr(0, colon))] =
        is_visible_ascii_or_tab(value) ? std::string(value) : std::string();
    return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<Hop*>(user)->body.append(data, size * count);
    return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Hop*>(user)->abort->load() ? 1 : 0;
}

// Header lines for curl. Curl would otherwise add Content-Type to a body and Expect to a
// large one; an empty entry ("Name:") keeps it from doing so. A blank value is written
// "Name;", which is curl's way of sending a header without a value.
CurlList header_list(const std::vector<std::pair<std::string, std::string>>& headers) {
    curl_slist* list = nullptr;
    auto append = [&list](const std::string& line) {
        if (auto* grown = curl_api().slist_append(list, line.c_str())) list = grown;
    };
    for (const auto& [name, value] : headers) {
        append(trim(value).empty() ? name + ";" : name + ": " + value);
    }
    if (!has_header(headers, "content-type")) append("Content-Type:");
    if (!has_header(headers, "expect")) append("Expect:");
    return CurlList(list);
}

struct HopRequest {
    std::string method;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    const std::string* body = nullptr;  // nullptr: no body
};

CURLcode perform_hop(CURL* curl, const HopRequest& request, const curl_slist* headers, Hop& hop) {
    const CurlLibrary& api = curl_api();
    api.easy_reset(curl);  // keeps the connection for the next hop
    api.easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    api.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    api.easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    api.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    api.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);         // redirects are followed below
    api.easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);  // bodies are kept as they came
    api.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(INT_MAX));  // no limit
    api.easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    api.easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    api.easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    api.easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    api.easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    api.easy_setopt(curl, CURLOPT_HEADERDATA, &hop);
    api.easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    api.easy_setopt(curl, CURLOPT_WRITEDATA, &hop);
    api.easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    api.easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    api.easy_setopt(curl, CURLOPT_XFERINFODATA, &hop);

    if (request.method == "HEAD") {
        api.easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (request.body) {
        // Sent from our own buffer: no copy. Curl derives Content-Length from the size.
        api.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                        static_cast<curl_off_t>(request.body->size()));
        api.easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
        if (request.method != "POST") {
            api.easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
    } else if (request.method != "GET") {
        api.easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    return api.easy_perform(curl);
}

bool is_followed_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

ReplayOutcome fail(std::string error, Clock::time_point started) {
    ReplayOutcome outcome;
    outcome.error = std::move(error);
    outcome.duration =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    return outcome;
}

}  // namespace

ReplayOutcome perform_replay_exchange(const OutgoingRequest& request, Clock::time_point started,
                                      const std::atomic<bool>& abort) {
    auto finish = [](ReplayOutcome outcome) {
        outcome.finished_at = std::chrono::time_point_cast<std::chrono::nanoseconds>(
            std::chrono::system_clock::now());
        return outcome;
    };

    // libcurl is loaded at the first replay; without it no request can be built.
    if (const auto* missing = std::get_if<std::string>(&curl_library())) {
        return finish(fail(fmt::format("builder error: {}", *missing), started));
    }
    CurlEasy curl(curl_api().easy_init());
    HopRequest hop_request{request.method, request.url, request.headers,
                           request.body.empty() ? nullptr : &request.body};
    if (!curl)
        return finish(
            fail(fmt::format("error sending request for url ({})", request.url), started));

    for (int redirects = 0;; ++redirects) {
        Hop hop;
        hop.abort = &abort;
        const auto headers = header_list(hop_request.headers);
        const CURLcode result = perform_hop(curl.get(), hop_request, headers.get(), hop);
        if (!hop.head_complete) {
            return finish(
                fail(fmt::format("error sending request for url ({})", hop_request.url), started));
        }

        char* location = nullptr;
        if (is_followed_redirect(hop.status) &&
            curl_api().easy_getinfo(curl.get(), CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
            location != nullptr) {
            std::string target(location);
            if (redirects == max_redirects) {
                return finish(
                    fail(fmt::format("error following redirect for url ({})", target), started));
            }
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
            if (origin_of(target) != origin_of(hop_request.url)) {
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
        if (result == CURLE_OK) outcome.body = decode_utf8_lossy(hop.body);
        outcome.duration =
            std::chrono::duration_cast<std::chrono::milliseconds>(hop.head_at - started);
        return finish(std::move(outcome));
    }
}

}  // namespace varnolink
