#pragma once

#include <cstdint>
#include <memory>

#include <boost/beast/http/message.hpp>

#include "inspector/discard_body.hpp"
#include "inspector/inspector_handlers.hpp"
#include "inspector/request_store.hpp"
#include "support/net.hpp"

namespace varnolink {

using InspectorRequest = boost::beast::http::request<DiscardBody>;

// Answers one parsed request: checks the Host, routes by path and method, decodes the id and
// runs the route's handler. The answer is complete: version, keep-alive and payload headers
// set, and no body for HEAD.
net::awaitable<InspectorResponse> answer_request(const InspectorRequest& request,
                                                 std::shared_ptr<RequestStore> store,
                                                 std::uint16_t port);

}  // namespace varnolink
