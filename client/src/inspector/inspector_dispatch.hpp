#pragma once

#include <cstdint>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "inspector/inspector_handlers.hpp"
#include "inspector/inspector_state.hpp"
#include "support/net.hpp"

namespace varnolink {

// A parsed request. Only POST /api/send keeps its body (see send_body_limit); every other
// route's body was read and dropped, and is empty here.
using InspectorRequest = boost::beast::http::request<boost::beast::http::string_body>;

// Whether the request's body is kept for its handler: only the body of POST /api/send is.
bool keeps_request_body(boost::beast::http::verb method, std::string_view target);

// Answers one parsed request: checks the Host, routes by path and method, refuses
// state-changing calls from other origins, decodes the id and runs the route's handler. The
// answer is complete: version, keep-alive and payload headers set, and no body for HEAD.
net::awaitable<InspectorResponse> answer_request(const InspectorRequest& request,
                                                 InspectorState state, std::uint16_t port);

}  // namespace varnolink
