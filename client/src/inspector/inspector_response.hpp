#pragma once

#include <string>
#include <string_view>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

namespace varnolink {

using InspectorResponse = boost::beast::http::response<boost::beast::http::string_body>;

// Every answer the inspector writes starts here. It is HTTP/1.1 until answer_request gives it
// the request's own version; a refusal written before any request was understood stays 1.1.
// An empty content type sets no Content-Type header at all (204, a bare 404).
InspectorResponse make_inspector_response(boost::beast::http::status status,
                                          std::string_view content_type = {},
                                          std::string body = {});

}  // namespace varnolink
