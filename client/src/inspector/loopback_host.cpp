/*
 * Judges the Host, Origin and Content-Type values of a request as plain text, with no name lookup.
 * Host and Origin are stripped of their port, and Origin of its scheme, and what remains must be a
 * loopback name.
 */
#include "inspector/loopback_host.hpp"

#include <string>

namespace varnolink {
namespace {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Lower case lies 32 above upper case in ASCII: 'L' is 76 and 'l' is 108.
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string_view trim_spaces(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The names this machine's inspector answers to.
bool is_loopback_name(std::string_view name) {
    return name == "127.0.0.1" || equals_ignoring_ascii_case(name, "localhost");
}

}  // namespace

bool is_own_origin(std::string_view origin, std::uint16_t port) {
    constexpr std::string_view scheme = "http://";
    if (origin.size() < scheme.size() ||
        !equals_ignoring_ascii_case(origin.substr(0, scheme.size()), scheme)) {
        return false;
    }
    std::string_view host = origin.substr(scheme.size());
    // Browsers leave the default port 80 out of an Origin, so here no port may appear.
    if (port == 80) {
        if (host.find(':') != std::string_view::npos) return false;
    } else {
        // The colon belongs to the suffix, so with port 8080 an origin ending in ":18080" does not
        // match.
        const std::string suffix = ":" + std::to_string(port);
        if (!host.ends_with(suffix)) return false;
        host.remove_suffix(suffix.size());
    }
    return is_loopback_name(host);
}

bool is_json_content_type(std::string_view content_type) {
    // Parameters are cut off first: "application/json; charset=utf-8" is compared as
    // "application/json".
    const std::string_view media_type = trim_spaces(content_type.substr(0, content_type.find(';')));
    return equals_ignoring_ascii_case(media_type, "application/json");
}

bool is_loopback_host(std::string_view host, std::uint16_t port) {
    std::string_view name = host;
    // A Host without a port passes on its name alone; a port, when given, must match exactly as
    // text.
    if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
        if (host.substr(colon + 1) != std::to_string(port)) return false;
        name = host.substr(0, colon);
    }
    return is_loopback_name(name);
}

}  // namespace varnolink
