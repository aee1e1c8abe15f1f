#pragma once

#include <optional>
#include <ostream>  // Beast's verb.hpp streams verbs without including it
#include <string>
#include <string_view>

#include <boost/beast/http/verb.hpp>

namespace varnolink {

// The paths the inspector serves. Paths match byte for byte; the id routes take exactly one
// non-empty segment after their prefix.
enum class InspectorRoute {
    Page,         // "/"
    RequestList,  // "/api/requests"
    RequestItem,  // "/api/requests/:id"
    Replay,       // "/api/replay/:id"
    Tunnel,       // "/api/tunnel"
    Metrics,      // "/api/metrics"
    Har,          // "/api/har"
    Send,         // "/api/send"
};

struct RouteMatch {
    InspectorRoute route;
    std::string_view raw_id;  // still percent-encoded; empty for routes without an id
};

// Routes a request-target. The query, if any, takes no part in routing and is ignored.
std::optional<RouteMatch> match_route(std::string_view target);

// Whether the route serves the method; every GET route also answers HEAD.
bool route_allows(InspectorRoute route, boost::beast::http::verb method);

// The methods of the route, as the Allow header of a 405 lists them.
std::string_view allowed_methods(InspectorRoute route);

// Decodes %xx escapes; a '%' that does not start two hex digits is kept as it is.
std::string percent_decode_lenient(std::string_view text);

}  // namespace varnolink
