// The HTTP capture on arbitrary chunks, as the stream tasks call it: the first
// bytes as a request chunk, and the same bytes cut into response chunks (first
// chunk to capture_response, the rest to the body append).
//
// Whatever arrives, every captured text is valid UTF-8 (records are served as
// JSON), a captured status fits the parser's rule, and the kept response body
// stops growing once it is past the limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agent/http_capture.hpp"
#include "support/utf8.hpp"
#include "transport/frame_limits.hpp"

namespace {

using namespace varnolink;

// Longest text one chunk can decode to: every byte may become U+FFFD (3 bytes).
constexpr std::size_t max_chunk_text = 3 * stream_chunk_size;

void require(bool condition) {
    if (!condition) std::abort();
}

void require_valid_headers(const HeaderMap& headers) {
    for (const auto& [name, value] : headers) {
        require(is_valid_utf8(name) && is_valid_utf8(value));
        // Names and values are trimmed, and a line break always ends a header line.
        require(name.find('\n') == std::string::npos && value.find('\n') == std::string::npos);
    }
}

void check_request(std::string_view chunk) {
    const auto request = capture_request(chunk);
    if (!request) return;
    require(!request->method.empty() && !request->path.empty());
    require(is_valid_utf8(request->method) && is_valid_utf8(request->path) &&
            is_valid_utf8(request->body));
    require_valid_headers(request->headers);
}

void check_response(std::string_view bytes) {
    // The first byte picks the chunk size, so chunk boundaries fall everywhere.
    std::size_t chunk_size = 1;
    if (!bytes.empty()) {
        chunk_size = 1 + static_cast<unsigned char>(bytes.front()) % 64;
        bytes.remove_prefix(1);
    }
    CapturedResponse response;
    bool first = true;
    while (!bytes.empty()) {
        const std::string_view chunk = bytes.substr(0, chunk_size);
        bytes.remove_prefix(chunk.size());
        const std::size_t kept_before = response.body.size();
        if (first) {
            first = false;
            const bool captured = capture_response(chunk, response);
            require(captured == response.status.has_value());
        } else {
            append_response_body(chunk, response);
            // The body grows only while it was short enough, by at most one chunk's text.
            if (kept_before > max_kept_body_before_append)
                require(response.body.size() == kept_before);
            require(response.body.size() <= kept_before + max_chunk_text);
        }
        require(is_valid_utf8(response.body));
    }
    require_valid_headers(response.headers);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check_request(bytes);
    check_response(bytes);
    // Status fields on their own: "+", digits and at most 65535, nothing else.
    if (const auto status = parse_status_code(bytes)) {
        std::string_view digits = bytes;
        if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
        require(!digits.empty() &&
                digits.find_first_not_of("0123456789") == std::string_view::npos);
        const std::size_t significant = digits.find_first_not_of('0');
        const std::string_view shown =
            significant == std::string_view::npos ? "0" : digits.substr(significant);
        require(shown == std::to_string(*status));
    }
    return 0;
}
