#pragma once

#include <memory>
#include <string>

#include "inspector/inspector_response.hpp"
#include "inspector/request_store.hpp"
#include "support/net.hpp"

namespace varnolink {

// The answers of the inspector's routes. Each takes its own reference to the store and never
// holds the store's lock while the answer is written. The caller sets the HTTP version,
// keep-alive and the payload headers.

// GET /: the page, the same bytes on every call.
InspectorResponse serve_page();
// GET /api/requests: every record, newest first, as a JSON array.
net::awaitable<InspectorResponse> list_requests(std::shared_ptr<RequestStore> store);
// DELETE /api/requests: 204 with neither body nor content type.
net::awaitable<InspectorResponse> clear_requests(std::shared_ptr<RequestStore> store);
// GET /api/requests/:id: the record, or 404 with the JSON body null.
net::awaitable<InspectorResponse> get_request(std::shared_ptr<RequestStore> store, std::string id);
// POST /api/replay/:id: the new record made by replaying, or 404 with no body.
net::awaitable<InspectorResponse> replay_record(std::shared_ptr<RequestStore> store,
                                                std::string id);

}  // namespace varnolink
