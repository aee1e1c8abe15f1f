/*
 * Turns one parsed request into a finished response. answer_request passes the request to
 * route_request, whose checks run in a fixed order: Host, path, method, Origin, content type, then
 * the decoded id. The first check that fails supplies the answer and no handler runs. The
 * handler's response comes back to answer_request, which adds the parts that depend on the
 * request. keeps_request_body is asked earlier, while the request is still being read, and uses
 * the same match_route, so reading and dispatching agree on the route.
 */
#include "inspector/inspector_dispatch.hpp"

#include <string>
#include <utility>

#include "inspector/inspector_routes.hpp"
#include "inspector/loopback_host.hpp"
#include "support/utf8.hpp"

namespace varnolink {
namespace {

namespace http = boost::beast::http;

// An empty body gets an empty content type, so the header is left out. The type is chosen before
// the body is moved away.
InspectorResponse plain_response(http::status status, std::string body = {}) {
    const std::string_view content_type = body.empty() ? "" : "text/plain; charset=utf-8";
    return make_inspector_response(status, content_type, std::move(body));
}

bool addressed_to_loopback(const InspectorRequest& request, std::uint16_t port) {
    // Exactly one Host: with none, or two that may disagree, we cannot tell who it is for.
    if (request.count(http::field::host) != 1) return false;
    const auto host = request[http::field::host];
    return is_loopback_host(std::string_view(host.data(), host.size()), port);
}

// Calls that change what the local service receives or what the history holds.
bool changes_state(InspectorRoute route, http::verb method) {
    // Send and Replay need no method test because route_allows has already limited them to POST;
    // RequestList also serves plain reads.
    return route == InspectorRoute::Send || route == InspectorRoute::Replay ||
           (route == InspectorRoute::RequestList && method == http::verb::delete_);
}

// A browser names the page that made the call; scripts and curl send no Origin and pass.
bool from_own_origin_or_none(const InspectorRequest& request, std::uint16_t port) {
    const auto count = request.count(http::field::origin);
    if (count == 0) return true;
    if (count != 1) return false;
    const auto origin = request[http::field::origin];
    return is_own_origin(std::string_view(origin.data(), origin.size()), port);
}

// A missing or repeated Content-Type counts as not JSON.
bool declares_json(const InspectorRequest& request) {
    if (request.count(http::field::content_type) != 1) return false;
    const auto type = request[http::field::content_type];
    return is_json_content_type(std::string_view(type.data(), type.size()));
}

// The request is held by reference across every co_await, so the caller must keep it alive until
// the answer is ready.
net::awaitable<InspectorResponse> route_request(const InspectorRequest& request,
                                                InspectorState state, std::uint16_t port) {
    if (!addressed_to_loopback(request, port)) {
        co_return plain_response(
            http::status::forbidden,
            "Forbidden: the inspector only answers requests for 127.0.0.1 or localhost\n");
    }

    // match->raw_id is a view into this target, not a copy.
    const auto target = request.target();
    const std::optional<RouteMatch> match =
        match_route(std::string_view(target.data(), target.size()));
    if (!match) co_return plain_response(http::status::not_found);

    if (!route_allows(match->route, request.method())) {
        InspectorResponse res = plain_response(http::status::method_not_allowed);
        res.set(http::field::allow, allowed_methods(match->route));
        co_return res;
    }

    if (changes_state(match->route, request.method()) && !from_own_origin_or_none(request, port)) {
        co_return json_error(http::status::forbidden,
                             "Forbidden: this call is only accepted from the inspector's own page");
    }
    if (match->route == InspectorRoute::Send && !declares_json(request)) {
        co_return json_error(http::status::unsupported_media_type,
                             "Content-Type must be application/json");
    }

    // Decoding comes after routing, so an escaped slash cannot split the segment:
    // /api/requests/a%2Fb matches RequestItem and gives the id "a/b".
    std::string id = percent_decode_lenient(match->raw_id);
    if (!is_valid_utf8(id)) {
        co_return plain_response(http::status::bad_request,
                                 "Invalid URL: the id segment is not valid UTF-8 once decoded");
    }

    switch (match->route) {
        case InspectorRoute::Page: co_return serve_page();
        case InspectorRoute::RequestList:
            if (request.method() == http::verb::delete_) {
                co_return co_await clear_requests(std::move(state.store));
            }
            co_return co_await list_requests(std::move(state.store));
        case InspectorRoute::RequestItem:
            co_return co_await get_request(std::move(state.store), std::move(id));
        case InspectorRoute::Replay:
            co_return co_await replay_record(std::move(state.store), std::move(id));
        case InspectorRoute::Tunnel: co_return tunnel_status(*state.tunnel, port);
        case InspectorRoute::Metrics: co_return traffic_metrics(*state.tunnel);
        case InspectorRoute::Har: co_return co_await export_har(std::move(state.store));
        case InspectorRoute::Send:
            // The body is passed as a view, which holds because the request outlives this awaited
            // call.
            co_return co_await send_request(std::move(state.store), request.body());
    }
    // Each named route returns above; this line answers for a value outside the enum.
    co_return plain_response(http::status::not_found);
}

}  // namespace

// A new route whose handler reads the body must be added here, or that handler sees an empty one.
bool keeps_request_body(http::verb method, std::string_view target) {
    const auto match = match_route(target);
    return method == http::verb::post && match && match->route == InspectorRoute::Send;
}

net::awaitable<InspectorResponse> answer_request(const InspectorRequest& request,
                                                 InspectorState state, std::uint16_t port) {
    InspectorResponse res = co_await route_request(request, std::move(state), port);
    // The version goes first because keep_alive writes the Connection header according to it: 1.1
    // persists by default, 1.0 has to ask.
    res.version(request.version());
    res.keep_alive(request.keep_alive());
    // A 204 carries no Content-Length at all; prepare_payload would add "0".
    if (res.result() != http::status::no_content) res.prepare_payload();
    // HEAD gets GET's headers, Content-Length included, and no body.
    if (request.method() == http::verb::head) res.body().clear();
    co_return res;
}

}  // namespace varnolink
