#pragma once

#include <string>
#include <vector>

namespace varnolink::testing {

// The Content-Length values the platform's HTTP client sends with a replayed POST or PUT
// that has no body. libcurl sends no framing at all. WinHTTP always frames a POST or PUT
// (a zero length when there is no data, unless the request is chunked), and offers no
// option to leave it out; HTTP asks user agents to do just that, and a server reads both
// the same way: no body.
std::vector<std::string> empty_body_content_length();

}  // namespace varnolink::testing
