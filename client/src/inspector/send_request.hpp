#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "inspector/request_record.hpp"
#include "support/result.hpp"

namespace varnolink {

// The largest body POST /api/send passes on to the local service.
inline constexpr std::size_t max_send_body = 1024 * 1024;

// Why a request to send was refused before anything was sent or recorded.
struct SendRefusal {
    bool too_large = false;  // the body is over max_send_body (413; every other refusal is 400)
    // The text is not JSON at all: it outranks a refusal of a member, which reading went on
    // past so as to find it.
    bool malformed = false;
    std::string reason;  // for the answer's {"error": reason}
};

// Reads the JSON of POST /api/send: {"method": "...", "path": "/...", "headers": [["name",
// "value"], ...], "body": "..." | null}, every member required, unknown members ignored. The
// result holds method, path, req_headers (a later header of the same name replaces an earlier
// one, as in a captured record) and req_body (empty for null). Refused: malformed JSON, a
// missing, repeated or mistyped member, a path not starting with "/", a header name that is not
// an HTTP token or a value with control bytes (CR, LF, NUL...), a body over max_send_body.
Result<RequestRecord, SendRefusal> parse_send_request(std::string_view json);

}  // namespace varnolink
