/*
 * Maps a request target to a route, tells which methods that route serves and decodes the id taken
 * from the path. A caller runs match_route first, then route_allows, and uses allowed_methods to
 * fill the Allow header when the method is refused. percent_decode_lenient belongs after matching,
 * since the segment rules apply to the raw path.
 */
#include "inspector/inspector_routes.hpp"

namespace varnolink {
namespace {

namespace http = boost::beast::http;

// The closing slash keeps the bare list path from matching as an item.
constexpr std::string_view request_item_prefix = "/api/requests/";
constexpr std::string_view replay_prefix = "/api/replay/";

// One non-empty segment: no further '/' and nothing empty (a trailing slash is not an id).
std::optional<std::string_view> single_segment_after(std::string_view path,
                                                     std::string_view prefix) {
    if (!path.starts_with(prefix)) return std::nullopt;
    std::string_view rest = path.substr(prefix.size());
    if (rest.empty() || rest.find('/') != std::string_view::npos) return std::nullopt;
    return rest;
}

// Returns -1 for anything but a hex digit, since 0 is a real value. For example, 'b' gives 98 - 97
// + 10 = 11.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<RouteMatch> match_route(std::string_view target) {
    // Without a '?', find returns npos and substr keeps the whole target.
    const std::string_view path = target.substr(0, target.find('?'));
    if (path == "/") return RouteMatch{InspectorRoute::Page, {}};
    if (path == "/api/requests") return RouteMatch{InspectorRoute::RequestList, {}};
    if (path == "/api/tunnel") return RouteMatch{InspectorRoute::Tunnel, {}};
    if (path == "/api/metrics") return RouteMatch{InspectorRoute::Metrics, {}};
    if (path == "/api/har") return RouteMatch{InspectorRoute::Har, {}};
    if (path == "/api/send") return RouteMatch{InspectorRoute::Send, {}};
    // The id stays a view into target, so the caller must keep that text alive while it uses the
    // match.
    if (auto id = single_segment_after(path, request_item_prefix)) {
        return RouteMatch{InspectorRoute::RequestItem, *id};
    }
    if (auto id = single_segment_after(path, replay_prefix)) {
        return RouteMatch{InspectorRoute::Replay, *id};
    }
    return std::nullopt;
}

// Keep this switch in step with allowed_methods, or a 405 would list methods that differ from
// those served.
bool route_allows(InspectorRoute route, http::verb method) {
    const bool get_or_head = method == http::verb::get || method == http::verb::head;
    switch (route) {
        case InspectorRoute::Page:
        case InspectorRoute::RequestItem:
        case InspectorRoute::Tunnel:
        case InspectorRoute::Metrics:
        case InspectorRoute::Har: return get_or_head;
        case InspectorRoute::RequestList: return get_or_head || method == http::verb::delete_;
        case InspectorRoute::Replay:
        case InspectorRoute::Send: return method == http::verb::post;
    }
    return false;
}

std::string_view allowed_methods(InspectorRoute route) {
    switch (route) {
        case InspectorRoute::Page:
        case InspectorRoute::RequestItem:
        case InspectorRoute::Tunnel:
        case InspectorRoute::Metrics:
        case InspectorRoute::Har: return "GET, HEAD";
        case InspectorRoute::RequestList: return "GET, HEAD, DELETE";
        case InspectorRoute::Replay:
        case InspectorRoute::Send: return "POST";
    }
    return "";
}

std::string percent_decode_lenient(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: "%41" passes with 0 + 2 < 3, while a final "%4" is
        // copied unchanged.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                // "%41" gives 4 * 16 + 1 = 65, 'A'. The result is not decoded again, so "%2541"
                // becomes "%41".
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace varnolink
