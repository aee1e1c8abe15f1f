#include "inspector/inspector_dispatch.hpp"

#include <string>
#include <utility>

#include "inspector/inspector_routes.hpp"
#include "inspector/loopback_host.hpp"
#include "support/utf8.hpp"

namespace varnolink {
namespace {

namespace http = boost::beast::http;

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

net::awaitable<InspectorResponse> route_request(const InspectorRequest& request,
                                                std::shared_ptr<RequestStore> store,
                                                std::uint16_t port) {
    if (!addressed_to_loopback(request, port)) {
        co_return plain_response(
            http::status::forbidden,
            "Forbidden: the inspector only answers requests for 127.0.0.1 or localhost\n");
    }

    const auto target = request.target();
    const std::optional<RouteMatch> match =
        match_route(std::string_view(target.data(), target.size()));
    if (!match) co_return plain_response(http::status::not_found);

    if (!route_allows(match->route, request.method())) {
        InspectorResponse res = plain_response(http::status::method_not_allowed);
        res.set(http::field::allow, allowed_methods(match->route));
        co_return res;
    }

    std::string id = percent_decode_lenient(match->raw_id);
    if (!is_valid_utf8(id)) {
        co_return plain_response(http::status::bad_request,
                                 "Invalid URL: the id segment is not valid UTF-8 once decoded");
    }

    switch (match->route) {
        case InspectorRoute::Page: co_return serve_page();
        case InspectorRoute::RequestList:
            if (request.method() == http::verb::delete_) {
                co_return co_await clear_requests(std::move(store));
            }
            co_return co_await list_requests(std::move(store));
        case InspectorRoute::RequestItem:
            co_return co_await get_request(std::move(store), std::move(id));
        case InspectorRoute::Replay:
            co_return co_await replay_record(std::move(store), std::move(id));
    }
    co_return plain_response(http::status::not_found);
}

}  // namespace

net::awaitable<InspectorResponse> answer_request(const InspectorRequest& request,
                                                 std::shared_ptr<RequestStore> store,
                                                 std::uint16_t port) {
    InspectorResponse res = co_await route_request(request, std::move(store), port);
    res.version(request.version());
    res.keep_alive(request.keep_alive());
    // A 204 carries no Content-Length at all; prepare_payload would add "0".
    if (res.result() != http::status::no_content) res.prepare_payload();
    // HEAD gets GET's headers, Content-Length included, and no body.
    if (request.method() == http::verb::head) res.body().clear();
    co_return res;
}

}  // namespace varnolink
