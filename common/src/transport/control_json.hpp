#pragma once

#include <string>
#include <string_view>

#include "support/result.hpp"
#include "transport/control_message.hpp"
#include "transport/json_error.hpp"
#include "transport/records.hpp"

namespace varnolink {

// Compact JSON of the relay's structured messages: members in declared order,
// absent optionals as null, no whitespace. Writing fails only on a string that
// is not valid UTF-8 (the relay could not read it back); `out` is then left as
// it was.
Result<Ok, JsonError> append_json(std::string& out, const ControlMessage& message);
Result<Ok, JsonError> append_json(std::string& out, const StreamOpenPayload& payload);
Result<std::string, JsonError> to_json(const ControlMessage& message);
Result<std::string, JsonError> to_json(const StreamOpenPayload& payload);

// Reads exactly one JSON value (whitespace around it allowed) from `text`.
// Errors carry the position at which reading stopped.
Result<ControlMessage, JsonError> read_control_message(std::string_view text);
Result<StreamOpenPayload, JsonError> read_stream_open_payload(std::string_view text);

}  // namespace varnolink
