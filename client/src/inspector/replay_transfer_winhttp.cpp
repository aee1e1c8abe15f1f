// The replay transfer on WinHTTP, the system's HTTP client: no library to ship, and TLS is
// checked against the system's trusted roots like every other program's.
#include <windows.h>
// After windows.h, which they need.
#include <shlwapi.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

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

// What the worker and WinHTTP's callback share for one request handle. WinHTTP may call back
// after the worker has given up and closed the handle, so the handle owns one reference,
// dropped on the handle's last callback; the received bytes land in `buffer` for the same
// reason.
struct AsyncRequest {
    AsyncRequest() : event(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
    AsyncRequest(const AsyncRequest&) = delete;
    AsyncRequest& operator=(const AsyncRequest&) = delete;
    ~AsyncRequest() {
        if (event != nullptr) CloseHandle(event);
    }

    HANDLE event;
    // Written by the callback before `event` is set, read by the worker after it is seen.
    DWORD completed = 0;  // the WINHTTP_CALLBACK_STATUS_* of the step that ended
    DWORD amount = 0;     // bytes available or read
    std::vector<char> buffer;
};
using SharedRequest = std::shared_ptr<AsyncRequest>;

void CALLBACK on_request_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info,
                                DWORD length) {
    // The handle's reference to the shared state, given to WinHTTP as the context value.
    auto* owner = reinterpret_cast<SharedRequest*>(context);
    if (owner == nullptr) return;
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
        const std::unique_ptr<SharedRequest> last(owner);
        return;
    }
    AsyncRequest& request = **owner;
    switch (status) {
        case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
            request.amount = *static_cast<DWORD*>(info);
            break;
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: request.amount = length; break;
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: break;
        default: return;  // progress, not the end of a step
    }
    request.completed = status;
    SetEvent(request.event);
}

// An asynchronous request handle. Each step is started, then waited for together with the
// abort flag, so an abandoned exchange ends within a few milliseconds whether or not the
// system cancels the pending step; closing the handle then tells WinHTTP to drop it.
class AsyncRequestHandle {
public:
    AsyncRequestHandle(HINTERNET handle, const std::atomic<bool>& abort)
        : handle_(handle), abort_(abort) {}
    AsyncRequestHandle(const AsyncRequestHandle&) = delete;
    AsyncRequestHandle& operator=(const AsyncRequestHandle&) = delete;
    ~AsyncRequestHandle() {
        if (handle_ != nullptr) WinHttpCloseHandle(handle_);
    }

    // Registers the callback and hands the handle its reference to the shared state.
    bool attach() {
        if (handle_ == nullptr || state_->event == nullptr) return false;
        if (WinHttpSetStatusCallback(
                handle_, on_request_status,
                WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                0) == WINHTTP_INVALID_STATUS_CALLBACK) {
            return false;
        }
        auto reference = std::make_unique<SharedRequest>(state_);
        auto context = reinterpret_cast<DWORD_PTR>(reference.get());
        if (!WinHttpSetOption(handle_, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context))) {
            return false;
        }
        reference.release();  // now the handle's, freed by its closing callback
        return true;
    }

    HINTERNET get() const { return handle_; }
    AsyncRequest& state() { return *state_; }

    // Waits for the step just started; true when it ended with `expected`.
    bool wait_for(DWORD expected) {
        while (WaitForSingleObject(state_->event, 20) == WAIT_TIMEOUT) {
            if (abort_.load()) return false;
        }
        return !abort_.load() && state_->completed == expected;
    }

private:
    HINTERNET handle_;
    const std::atomic<bool>& abort_;
    SharedRequest state_ = std::make_shared<AsyncRequest>();
};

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
        AsyncRequestHandle handle(
            WinHttpOpenRequest(connection.get(), widen(request.method).c_str(),
                               cracked->target.c_str(), nullptr, WINHTTP_NO_REFERER,
                               WINHTTP_DEFAULT_ACCEPT_TYPES,
                               WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                                   (cracked->secure ? WINHTTP_FLAG_SECURE : 0)),
            abort);
        if (!handle.attach()) return response;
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

        // The body is the caller's and outlives the exchange only while it is not abandoned:
        // WinHTTP gets its own copy.
        const bool has_body = request.body != nullptr && request.method != "HEAD";
        if (has_body) handle.state().buffer.assign(request.body->begin(), request.body->end());
        void* body = has_body ? handle.state().buffer.data() : WINHTTP_NO_REQUEST_DATA;
        const auto body_size = static_cast<DWORD>(has_body ? request.body->size() : 0);
        if (!WinHttpSendRequest(req, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, body_size, body_size,
                                0) ||
            !handle.wait_for(WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE) ||
            !WinHttpReceiveResponse(req, nullptr) ||
            !handle.wait_for(WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE)) {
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

        std::vector<char>& chunk = handle.state().buffer;
        for (;;) {
            if (!WinHttpQueryDataAvailable(req, nullptr) ||
                !handle.wait_for(WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE)) {
                return response;
            }
            const DWORD available = handle.state().amount;
            if (available == 0) break;
            chunk.resize(available);
            if (!WinHttpReadData(req, chunk.data(), available, nullptr) ||
                !handle.wait_for(WINHTTP_CALLBACK_STATUS_READ_COMPLETE)) {
                return response;
            }
            const DWORD read = std::min(handle.state().amount, available);
            response.body.insert(response.body.end(), chunk.begin(), chunk.begin() + read);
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
    // Asynchronous, so that an abandoned exchange never waits on the network.
    InternetHandle session(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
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
