#pragma once

#include <string>
#include <string_view>

#include "transport/bytes.hpp"
#include "transport/control_message.hpp"
#include "transport/records.hpp"

namespace varnolink {

// Structural diagnostic text: records as `Name { field: value, ... }`, strings
// quoted with backslash escapes, optionals as Some(..)/None, lists in [ ],
// byte data as b"..." (e.g. ClientHandshake(ClientHandshake { ... })).
std::string debug_text(const ControlMessage& message);
std::string debug_text(const StreamOpenPayload& payload);
std::string debug_text(const ClientHandshake& handshake);
std::string debug_text(const ServerHandshakeResponse& response);

// "..." with quote, backslash, \t \r \n \0 escaped and other controls as \u{..}.
void append_debug_string(std::string& out, std::string_view text);
// b"..." with printable ASCII as itself, \" \\ \0 \t \n \r, others as \xNN.
void append_debug_bytes(std::string& out, std::string_view bytes);

}  // namespace varnolink
