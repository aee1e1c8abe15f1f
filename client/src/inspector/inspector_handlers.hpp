#pragma once

#include <memory>
#include <string>

#include "inspector/inspector_response.hpp"
#include "inspector/request_store.hpp"
#include "inspector/tunnel_status.hpp"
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
// GET /api/tunnel: the tunnel's facts, public address and traffic totals.
InspectorResponse tunnel_status(const TunnelStatus& tunnel, std::uint16_t inspector_port);
// GET /api/metrics: the per-second figures of the last five minutes.
InspectorResponse traffic_metrics(TunnelStatus& tunnel);
// GET /api/har: the whole history as an HTTP Archive, offered as a file to save.
net::awaitable<InspectorResponse> export_har(std::shared_ptr<RequestStore> store);
// POST /api/send: sends the request described by the JSON body as a replay would and answers
// the new record; bad input answers 400 (413 for a body over 1 MiB) with {"error": reason}
// and records nothing.
net::awaitable<InspectorResponse> send_request(std::shared_ptr<RequestStore> store,
                                               std::string_view json);
// {"error": reason} with the given status, for refusals of the JSON routes.
InspectorResponse json_error(boost::beast::http::status status, std::string_view reason);

}  // namespace varnolink
