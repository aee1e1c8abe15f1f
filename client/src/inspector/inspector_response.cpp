/*
 * Builds the common start of a response from status, optional content type and body;
 * Content-Length is left to the caller, who may still change or drop the body.
 */
#include "inspector/inspector_response.hpp"

#include <utility>

namespace varnolink {

namespace http = boost::beast::http;

InspectorResponse make_inspector_response(http::status status, std::string_view content_type,
                                          std::string body) {
    constexpr unsigned http_1_1 = 11;  // Beast spells versions as major * 10 + minor
    InspectorResponse response{status, http_1_1};
    if (!content_type.empty()) response.set(http::field::content_type, content_type);
    response.body() = std::move(body);
    return response;
}

}  // namespace varnolink
