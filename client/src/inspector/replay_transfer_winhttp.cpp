// The replay transfer on WinHTTP, the system's HTTP client: no library to ship, and TLS is
// checked against the system's trusted roots like every other program's.
#include <windows.h>
// After windows.h, which they need.
#include <shlwapi.h>
#include <winhttp.h>

#include <algorithm>
#include <memory>
#include <stop_token>
#include <thread>

#include "inspector/replay_transfer.hpp"

namespace varnolink {
namespace {

using Clock = std::chrono::steady_clock;

std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(size, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

// Header text and URLs from WinHTTP. Headers are ASCII on the wire; anything else becomes a
// byte that marks the value as not showable, as it is on every platform.
std::string narrow_ascii(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (const wchar_t c : text) out.push_back(c < 128 ? static_cast<char>(c) : '\x80');
    return out;
}

struct InternetCloser {
    void operator()(void* handle) const { WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetCloser>;

// The parts of an absolute http or https URL.
struct CrackedUrl {
    bool secure = false;
    std::wstring scheme;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring target;  // path and query, as they are
};

std::optional<CrackedUrl> crack_url(const std::wstring& url) {
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
        return std::nullopt;
    }
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
        return std::nullopt;
    }
    CrackedUrl cracked;
    cracked.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    cracked.scheme.assign(parts.lpszScheme, parts.dwSchemeLength);
    cracked.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    cracked.port = parts.nPort;
    cracked.target.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo != nullptr) {
        cracked.target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    }
    if (cracked.target.empty()) cracked.target = L"/";
    return cracked;
}

// A request handle closed exactly once: by the hop when it ends, or by the watcher when the
// exchange is abandoned, which is how a blocking WinHTTP call is cancelled.
class RequestHandle {
public:
    explicit RequestHandle(HINTERNET handle) : handle_(handle) {}
    RequestHandle(const RequestHandle&) = delete;
    RequestHandle& operator=(const RequestHandle&) = delete;
    ~RequestHandle() { close(); }

    HINTERNET get() const { return handle_; }
    void close() {
        if (!closed_.exchange(true)) WinHttpCloseHandle(handle_);
    }

private:
    HINTERNET handle_;
    std::atomic<bool> closed_{false};
};

bool has_header(const std::vector<std::pair<std::string, std::string>>& headers,
                std::string_view name) {
    return std::any_of(headers.begin(), headers.end(),
                       [name](const auto& h) { return header_name_equals(h.first, name); });
}

// The request headers as the libcurl transfer sends them: the recorded ones in order, and
// "Accept: */*" when the record has no Accept header.
std::wstring request_header_block(const std::vector<std::pair<std::string, std::string>>& headers) {
    std::wstring block;
    for (const auto& [name, value] : headers) {
        block += widen(name);
        block += L": ";
        block += widen(trim_http_space(value));
        block += L"\r\n";
    }
    if (!has_header(headers, "accept")) block += L"Accept: */*\r\n";
    return block;
}

std::optional<std::wstring> query_wide_header(HINTERNET request, DWORD query) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &size, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
        return std::nullopt;
    }
    text.resize(size / sizeof(wchar_t));
    return text;
}

// Every header line after the status line.
void collect_headers(HINTERNET request, ReplayHopResponse& response) {
    const auto raw = query_wide_header(request, WINHTTP_QUERY_RAW_HEADERS_CRLF);
    if (!raw) return;
    const std::string text = narrow_ascii(*raw);
    std::string_view rest(text);
    bool status_line = true;
    while (!rest.empty()) {
        const auto end = rest.find("\r\n");
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 2);
        if (std::exchange(status_line, false)) continue;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) continue;
        add_response_header(response.headers, line.substr(0, colon), line.substr(colon + 1));
    }
}

// The Location header as an absolute URL, resolved against the URL it came from.
std::optional<std::string> redirect_target(HINTERNET request, const std::wstring& base) {
    const auto location = query_wide_header(request, WINHTTP_QUERY_LOCATION);
    if (!location) return std::nullopt;
    DWORD size = 4096;
    std::wstring resolved(size, L'\0');
    HRESULT result = UrlCombineW(base.c_str(), location->c_str(), resolved.data(), &size, 0);
    if (result == E_POINTER) {  // `size` now says how much it needs
        resolved.assign(size + 1, L'\0');
        size = static_cast<DWORD>(resolved.size());
        result = UrlCombineW(base.c_str(), location->c_str(), resolved.data(), &size, 0);
    }
    if (result != S_OK) return std::nullopt;
    resolved.resize(size);
    return narrow_ascii(resolved);
}

class WinHttpReplayTransfer final : public ReplayTransfer {
public:
    explicit WinHttpReplayTransfer(InternetHandle session) : session_(std::move(session)) {}

    ReplayHopResponse perform(const ReplayHopRequest& request,
                              const std::atomic<bool>& abort) override {
        ReplayHopResponse response;
        const std::wstring url = widen(request.url);
        const auto cracked = crack_url(url);
        if (!cracked) return response;
        const InternetHandle connection(
            WinHttpConnect(session_.get(), cracked->host.c_str(), cracked->port, 0));
        if (!connection) return response;
        // The URL is already normalised and escaped: it is sent as it is.
        RequestHandle handle(WinHttpOpenRequest(
            connection.get(), widen(request.method).c_str(), cracked->target.c_str(), nullptr,
            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
            WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                (cracked->secure ? WINHTTP_FLAG_SECURE : 0)));
        if (handle.get() == nullptr) return response;
        const HINTERNET req = handle.get();

        // Redirects are the caller's; no cookie jar and no log-on on the client's own account.
        DWORD features =
            WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
        if (!WinHttpSetOption(req, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof(features))) {
            return response;
        }
        const std::wstring headers = request_header_block(request.headers);
        if (!WinHttpAddRequestHeaders(req, headers.c_str(), static_cast<DWORD>(-1),
                                      WINHTTP_ADDREQ_FLAG_ADD)) {
            return response;
        }

        // A blocking call ends when its handle is closed: that is how `abort` takes effect.
        const std::jthread watcher([&abort, &handle](std::stop_token stop) {
            while (!stop.stop_requested()) {
                if (abort.load()) {
                    handle.close();
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });

        const bool has_body = request.body != nullptr && request.method != "HEAD";
        void* body = has_body ? const_cast<char*>(request.body->data()) : WINHTTP_NO_REQUEST_DATA;
        const auto body_size = static_cast<DWORD>(has_body ? request.body->size() : 0);
        if (!WinHttpSendRequest(req, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, body_size, body_size,
                                0) ||
            !WinHttpReceiveResponse(req, nullptr) || abort.load()) {
            return response;
        }
        DWORD status = 0;
        DWORD size = sizeof(status);
        if (!WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                                 WINHTTP_NO_HEADER_INDEX)) {
            return response;
        }
        response.head_complete = true;
        response.head_at = Clock::now();
        response.status = static_cast<long>(status);
        collect_headers(req, response);
        response.location = redirect_target(req, url);

        for (;;) {
            DWORD available = 0;
            if (abort.load() || !WinHttpQueryDataAvailable(req, &available)) return response;
            if (available == 0) break;
            const std::size_t used = response.body.size();
            response.body.resize(used + available);
            DWORD read = 0;
            if (!WinHttpReadData(req, response.body.data() + used, available, &read)) {
                response.body.resize(used);
                return response;
            }
            response.body.resize(used + read);
        }
        // WinHTTP ends a body cut short by a closed connection like a complete one: the
        // announced length tells them apart.
        const auto length = response.headers.find("content-length");
        const bool chunked = response.headers.contains("transfer-encoding");
        response.body_complete = chunked || length == response.headers.end() ||
                                 length->second == std::to_string(response.body.size());
        return response;
    }

private:
    InternetHandle session_;
};

}  // namespace

std::optional<std::string> replay_client_unavailable() {
    return std::nullopt;  // WinHTTP is part of the system
}

std::unique_ptr<ReplayTransfer> open_replay_transfer() {
    // No user agent, and no proxy from the system's settings: the target is the local service.
    InternetHandle session(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, 0));
    // 0: no time limit on resolving, connecting, sending or receiving.
    if (!session || !WinHttpSetTimeouts(session.get(), 0, 0, 0, 0)) return nullptr;
    return std::make_unique<WinHttpReplayTransfer>(std::move(session));
}

std::optional<std::string> url_origin(const std::string& url) {
    const auto cracked = crack_url(widen(url));
    if (!cracked) return std::nullopt;
    std::string origin = narrow_ascii(cracked->scheme) + '|' + narrow_ascii(cracked->host) + '|' +
                         std::to_string(cracked->port) + '|';
    std::transform(origin.begin(), origin.end(), origin.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return origin;
}

}  // namespace varnolink
