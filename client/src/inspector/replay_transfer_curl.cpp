// The replay transfer on libcurl (Linux and other POSIX systems).
#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <memory>
#include <variant>

#include "inspector/curl_library.hpp"
#include "inspector/replay_transfer.hpp"

namespace varnolink {
namespace {

using Clock = std::chrono::steady_clock;

// The loaded library; only reached once replay_client_unavailable() has seen it load.
const CurlLibrary& curl_api() {
    // std::get throws std::bad_variant_access if the library failed to load and the variant holds
    // the error text instead.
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

// One hop of the exchange: the response collected by curl's callbacks.
struct Hop {
    const std::atomic<bool>* abort = nullptr;
    ReplayHopResponse response;
};

// Curl calls this once for each complete header line, including the status line and the blank line
// that ends a head. Returning a count other than the line's size makes curl fail the transfer, so
// ignored lines return it as well.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& hop = static_cast<Hop*>(user)->response;
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new response begins (an interim 1xx one may come first): start afresh.
        hop.headers.clear();
        hop.head_complete = false;
        // "HTTP/1.1 200 OK" has its first space at index 8, so parsing starts at 9 and stops after
        // 200. Without a number the status stays 0 and the blank line below does not complete the
        // head.
        const auto space = line.find(' ');
        long status = 0;
        if (space != std::string_view::npos) {
            std::from_chars(line.data() + space + 1, line.data() + line.size(), status);
        }
        hop.status = status;
        return line.size();
    }
    if (trim_http_space(line).empty()) {
        // The blank line after a 100 Continue ends an interim head only; the final response is
        // still to come.
        if (hop.status >= 200) {
            hop.head_complete = true;
            hop.head_at = Clock::now();
        }
        return line.size();
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return line.size();
    add_response_header(hop.headers, line.substr(0, colon), line.substr(colon + 1));
    return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<Hop*>(user)->response.body.append(data, size * count);
    return size * count;
}

// A non-zero return makes curl stop with an error. Curl calls this about once a second even when
// no data moves, so an abort is noticed while the service is silent.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Hop*>(user)->abort->load() ? 1 : 0;
}

// Header lines for curl. Curl would otherwise add Content-Type to a body and Expect to a
// large one; an empty entry ("Name:") keeps it from doing so. A blank value is written
// "Name;", which is curl's way of sending a header without a value.
CurlList header_list(const std::vector<std::pair<std::string, std::string>>& headers) {
    curl_slist* list = nullptr;
    auto append = [&list](const std::string& line) {
        // slist_append copies the line and returns the list's head, or null on failure with the
        // old list still valid, so list is replaced only on success.
        if (auto* grown = curl_api().slist_append(list, line.c_str())) list = grown;
    };
    for (const auto& [name, value] : headers) {
        append(trim_http_space(value).empty() ? name + ";" : name + ": " + value);
    }
    if (!has_header(headers, "content-type")) append("Content-Type:");
    if (!has_header(headers, "expect")) append("Expect:");
    return CurlList(list);
}

CURLcode perform_hop(CURL* curl, const ReplayHopRequest& request, const curl_slist* headers,
                     Hop& hop) {
    const CurlLibrary& api = curl_api();
    // Clears the previous hop's options as well, so that the body or method set for a POST does
    // not carry over into the GET that follows it.
    api.easy_reset(curl);  // keeps the connection for the next hop
    api.easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    api.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    api.easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    api.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    api.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);         // redirects are the caller's
    api.easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);  // bodies are kept as they came
    // Zero would select curl's default of 300 seconds; INT_MAX milliseconds is about 24 days.
    api.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(INT_MAX));  // no limit
    // Keeps a proxy named in the environment from taking over requests to the loopback host.
    api.easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    api.easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    api.easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Curl keeps the pointer, not a copy: the list must outlive easy_perform.
    api.easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    api.easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    api.easy_setopt(curl, CURLOPT_HEADERDATA, &hop);
    api.easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    api.easy_setopt(curl, CURLOPT_WRITEDATA, &hop);
    api.easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    api.easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    api.easy_setopt(curl, CURLOPT_XFERINFODATA, &hop);

    // HEAD is tested first, so it goes out without a body. NOBODY also tells curl not to wait for
    // a body in the answer, which a custom method name alone would not do.
    if (request.method == "HEAD") {
        api.easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (request.body) {
        // Sent from our own buffer: no copy. Curl derives Content-Length from the size.
        api.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                        static_cast<curl_off_t>(request.body->size()));
        api.easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
        // Setting POSTFIELDS turns the request into a POST, so any other method, a GET with a body
        // included, has to be named explicitly.
        if (request.method != "POST") {
            api.easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
    } else if (request.method != "GET") {
        api.easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    return api.easy_perform(curl);
}

class CurlReplayTransfer final : public ReplayTransfer {
public:
    explicit CurlReplayTransfer(CurlEasy curl) : curl_(std::move(curl)) {}

    ReplayHopResponse perform(const ReplayHopRequest& request,
                              const std::atomic<bool>& abort) override {
        Hop hop;
        hop.abort = &abort;
        const auto headers = header_list(request.headers);
        const CURLcode result = perform_hop(curl_.get(), request, headers.get(), hop);
        // Any curl error, an abort included, leaves the body incomplete but keeps a head that has
        // already arrived.
        hop.response.body_complete = result == CURLE_OK;
        // With following switched off, curl still reports where the redirect leads, resolved
        // against the request's URL. The string belongs to the handle, so it is copied.
        char* location = nullptr;
        if (hop.response.head_complete &&
            curl_api().easy_getinfo(curl_.get(), CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
            location != nullptr) {
            hop.response.location = std::string(location);
        }
        return std::move(hop.response);
    }

private:
    CurlEasy curl_;
};

}  // namespace

std::optional<std::string> replay_client_unavailable() {
    if (const auto* missing = std::get_if<std::string>(&curl_library())) return *missing;
    return std::nullopt;
}

// Call only after replay_client_unavailable() has returned nullopt, since curl_api() throws
// otherwise.
std::unique_ptr<ReplayTransfer> open_replay_transfer() {
    CurlEasy curl(curl_api().easy_init());
    if (!curl) return nullptr;
    return std::make_unique<CurlReplayTransfer>(std::move(curl));
}

std::optional<std::string> url_origin(const std::string& url) {
    CurlUrl handle(curl_api().url());
    if (!handle || curl_api().url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    std::string origin;
    for (const auto part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
        char* text = nullptr;
        // Supplies the scheme's usual port when the URL has none: an http URL on localhost gives
        // "http|localhost|80|" with or without an explicit port 80.
        const auto flags = part == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0;
        if (curl_api().url_get(handle.get(), part, &text, flags) != CURLUE_OK) return std::nullopt;
        for (const char* c = text; *c != '\0'; ++c) {
            origin += *c >= 'A' && *c <= 'Z' ? static_cast<char>(*c - 'A' + 'a') : *c;
        }
        origin += '|';
        curl_api().free(text);
    }
    return origin;
}

}  // namespace varnolink
