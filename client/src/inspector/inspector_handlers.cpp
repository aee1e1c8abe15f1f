#include "inspector/inspector_handlers.hpp"

#include <utility>

#include "inspector/inspector_page.hpp"
#include "inspector/replay.hpp"

namespace varnolink {
namespace {

namespace http = boost::beast::http;

constexpr std::string_view json_type = "application/json";

}  // namespace

InspectorResponse serve_page() {
    return make_inspector_response(http::status::ok, "text/html; charset=utf-8",
                                   std::string(inspector_page()));
}

net::awaitable<InspectorResponse> list_requests(std::shared_ptr<RequestStore> store) {
    // The store's lock is released once list() returns; serialising happens outside it.
    std::vector<RequestRecord> records = co_await store->list();
    co_return make_inspector_response(http::status::ok, json_type, to_json(records));
}

net::awaitable<InspectorResponse> clear_requests(std::shared_ptr<RequestStore> store) {
    co_await store->clear();
    co_return make_inspector_response(http::status::no_content);
}

net::awaitable<InspectorResponse> get_request(std::shared_ptr<RequestStore> store, std::string id) {
    std::optional<RequestRecord> record = co_await store->get(id);
    if (!record) co_return make_inspector_response(http::status::not_found, json_type, "null");
    co_return make_inspector_response(http::status::ok, json_type, to_json(*record));
}

net::awaitable<InspectorResponse> replay_record(std::shared_ptr<RequestStore> store,
                                                std::string id) {
    std::optional<RequestRecord> record = co_await replay_request(std::move(store), std::move(id));
    if (!record) co_return make_inspector_response(http::status::not_found);
    co_return make_inspector_response(http::status::ok, json_type, to_json(*record));
}

}  // namespace varnolink
