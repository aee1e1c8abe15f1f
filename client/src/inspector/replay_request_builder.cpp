#include "inspector/replay_request_builder.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace varnolink {
namespace {

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// Upper-cases as Unicode does for the letters that matter here: ASCII, plus the non-ASCII
// characters whose upper case is made of ASCII letters (long s, dotless i, the st ligatures).
// Everything else is kept, so it cannot match a method name.
std::string upper_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto rest = text.substr(i);
        if (rest.starts_with("\xC5\xBF")) {  // U+017F LATIN SMALL LETTER LONG S
            out += 'S';
            ++i;
        } else if (rest.starts_with("\xC4\xB1")) {  // U+0131 LATIN SMALL LETTER DOTLESS I
            out += 'I';
            ++i;
        } else if (rest.starts_with("\xEF\xAC\x85") || rest.starts_with("\xEF\xAC\x86")) {
            out += "ST";  // U+FB05, U+FB06: the st ligatures
            i += 2;
        } else {
            const char c = text[i];
            out += c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
        }
    }
    return out;
}

bool is_token_char(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Bytes a URL parser percent-encodes in the path and in the query of an http URL.
bool encode_in_path(unsigned char c) {
    return c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' ||
           c == '}';
}
bool encode_in_query(unsigned char c) {
    return c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\'';
}

void append_encoded(std::string& out, std::string_view part, bool (*must_encode)(unsigned char)) {
    for (const char ch : part) {
        const auto c = static_cast<unsigned char>(ch);
        if (must_encode(c)) {
            fmt::format_to(std::back_inserter(out), "%{:02X}", c);
        } else {
            out += ch;
        }
    }
}

bool is_single_dot(std::string_view s) {
    return s == "." || iequals(s, "%2e");
}
bool is_double_dot(std::string_view s) {
    return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// Resolves "." and ".." segments of an absolute path ("\" already turned into "/").
std::string remove_dot_segments(std::string_view path) {
    std::vector<std::string_view> segments;
    std::size_t start = 1;  // after the leading "/"
    for (;;) {
        const auto slash = path.find('/', start);
        const auto segment =
            path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        const bool last = slash == std::string_view::npos;
        if (is_double_dot(segment)) {
            if (!segments.empty()) segments.pop_back();
            if (last) segments.emplace_back();  // "/a/.." ends in a slash
        } else if (is_single_dot(segment)) {
            if (last) segments.emplace_back();
        } else {
            segments.push_back(segment);
        }
        if (last) break;
        start = slash + 1;
    }
    std::string out;
    for (const auto& s : segments) {
        out += '/';
        out += s;
    }
    return out.empty() ? "/" : out;
}

}  // namespace

std::string replay_method_for(std::string_view recorded) {
    static constexpr std::array<std::string_view, 6> passed_through = {"POST",  "PUT",  "DELETE",
                                                                       "PATCH", "HEAD", "OPTIONS"};
    const auto upper = upper_case(recorded);
    for (const auto m : passed_through) {
        if (upper == m) return std::string(m);
    }
    return "GET";
}

std::optional<std::string> loopback_url(std::uint16_t port, std::string_view path) {
    if (!path.starts_with('/')) return std::nullopt;
    // As a URL parser does: tabs and line breaks vanish, trailing spaces and controls go.
    std::string cleaned;
    cleaned.reserve(path.size());
    std::copy_if(path.begin(), path.end(), std::back_inserter(cleaned),
                 [](char c) { return c != '\t' && c != '\n' && c != '\r'; });
    while (static_cast<unsigned char>(cleaned.back()) <= 0x20) cleaned.pop_back();
    path = cleaned;
    path = path.substr(0, path.find('#'));  // a fragment is never sent
    const auto question = path.find('?');
    std::string raw_path(path.substr(0, question));
    std::replace(raw_path.begin(), raw_path.end(), '\\', '/');

    std::string url = fmt::format("http://127.0.0.1:{}", port);
    append_encoded(url, remove_dot_segments(raw_path), encode_in_path);
    if (question != std::string_view::npos) {
        url += '?';
        append_encoded(url, path.substr(question + 1), encode_in_query);
    }
    return url;
}

bool is_valid_header_name(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return is_token_char(static_cast<unsigned char>(c));
    });
}

bool is_valid_header_value(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return (c < 32 && c != '\t') || c == 127;
    });
}

Result<OutgoingRequest, BuilderError> build_replay_request(const RequestRecord& source,
                                                           std::uint16_t port) {
    auto url = loopback_url(port, source.path);
    if (!url) return BuilderError{};
    OutgoingRequest request;
    request.method = replay_method_for(source.method);
    request.url = std::move(*url);
    for (const auto& [name, value] : source.req_headers) {
        // The client derives these itself, from the URL and from the body.
        if (iequals(name, "host") || iequals(name, "content-length")) continue;
        if (!is_valid_header_name(name) || !is_valid_header_value(value)) return BuilderError{};
        request.headers.emplace_back(name, value);
    }
    request.body = source.req_body;
    return request;
}

}  // namespace varnolink
