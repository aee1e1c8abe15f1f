/*
 * Produces the answer of each inspector route from the request store or the tunnel's meter. The
 * store handlers are coroutines that await the store or a replay, turn the resulting records into
 * JSON and wrap them with make_inspector_response; a lookup that finds no record becomes a 404.
 * The two tunnel handlers return directly without waiting. send_request parses its input before it
 * passes the store on, so refused input goes no further.
 */
#include "inspector/inspector_handlers.hpp"

#include <utility>

#include "inspector/har_export.hpp"
#include "inspector/inspector_page.hpp"
#include "inspector/replay.hpp"
#include "inspector/send_request.hpp"
#include "inspector/tunnel_status_json.hpp"
#include "support/json_string.hpp"

namespace varnolink {
namespace {

namespace http = boost::beast::http;

constexpr std::string_view json_type = "application/json";

}  // namespace

InspectorResponse serve_page() {
    // inspector_page returns a view, and the response has to own its body, hence the copy.
    return make_inspector_response(http::status::ok, "text/html; charset=utf-8",
                                   std::string(inspector_page()));
}

net::awaitable<InspectorResponse> list_requests(std::shared_ptr<RequestStore> store) {
    // The store's lock is released once list() returns; serialising happens outside it.
    std::vector<RequestRecord> records = co_await store->list();
    co_return make_inspector_response(http::status::ok, json_type, to_json(records));
}

net::awaitable<InspectorResponse> clear_requests(std::shared_ptr<RequestStore> store) {
    // The 204 is built after the clear has completed, so a client that sees it can reload the
    // list.
    co_await store->clear();
    co_return make_inspector_response(http::status::no_content);
}

net::awaitable<InspectorResponse> get_request(std::shared_ptr<RequestStore> store, std::string id) {
    std::optional<RequestRecord> record = co_await store->get(id);
    // The body is valid JSON even on a miss, so a client that parses before looking at the status
    // does not fail.
    if (!record) co_return make_inspector_response(http::status::not_found, json_type, "null");
    co_return make_inspector_response(http::status::ok, json_type, to_json(*record));
}

net::awaitable<InspectorResponse> replay_record(std::shared_ptr<RequestStore> store,
                                                std::string id) {
    // An empty result is the one outcome reported as 404; any record that comes back is answered
    // with 200.
    std::optional<RequestRecord> record = co_await replay_request(std::move(store), std::move(id));
    if (!record) co_return make_inspector_response(http::status::not_found);
    co_return make_inspector_response(http::status::ok, json_type, to_json(*record));
}

InspectorResponse tunnel_status(const TunnelStatus& tunnel, std::uint16_t inspector_port) {
    return make_inspector_response(
        http::status::ok, json_type,
        tunnel_status_json(tunnel, tunnel.meter().totals(), inspector_port));
}

InspectorResponse traffic_metrics(TunnelStatus& tunnel) {
    return make_inspector_response(http::status::ok, json_type,
                                   metrics_json(tunnel.meter().window()));
}

net::awaitable<InspectorResponse> export_har(std::shared_ptr<RequestStore> store) {
    std::vector<RequestRecord> records = co_await store->list();
    // The tick of system_clock differs between platforms; the cast gives har_file_name one fixed
    // type.
    const auto now =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    InspectorResponse res = make_inspector_response(http::status::ok, json_type,
                                                    har_document(records, VARNOLINK_VERSION));
    // The name is placed between quotes unescaped, so har_file_name must not return a quote or a
    // backslash.
    res.set(http::field::content_disposition,
            "attachment; filename=\"" + har_file_name(now) + "\"");
    co_return res;
}

// json is a view of the caller's body and is read once the coroutine runs, so that body must live
// until the awaited call ends.
net::awaitable<InspectorResponse> send_request(std::shared_ptr<RequestStore> store,
                                               std::string_view json) {
    auto source = parse_send_request(json);
    if (!source) {
        const SendRefusal& refusal = source.error();
        co_return json_error(
            refusal.too_large ? http::status::payload_too_large : http::status::bad_request,
            refusal.reason);
    }
    RequestRecord record = co_await send_as_replay(std::move(store), std::move(*source));
    co_return make_inspector_response(http::status::ok, json_type, to_json(record));
}

InspectorResponse json_error(http::status status, std::string_view reason) {
    // No quotes are added around the reason here: append_json_string has to write them along with
    // the escaped text.
    std::string body = "{\"error\":";
    append_json_string(body, reason);
    body += '}';
    return make_inspector_response(status, json_type, std::move(body));
}

}  // namespace varnolink
