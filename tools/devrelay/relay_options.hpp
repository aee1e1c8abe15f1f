#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace devrelay {

// What the relay does, from its command line. The misbehaviours exist so that
// client tests can meet a relay that answers badly.
struct RelayOptions {
    std::uint16_t port = 8640;
    std::optional<std::string> auth_token;     // when set, other tokens are refused
    bool reject = false;                       // refuse every registration...
    std::optional<std::string> reject_reason;  // ...with this error text (or null)
    bool no_tunnels = false;                   // accept, but grant no tunnel
    bool ping_first = false;                   // send Ping where the answer belongs
    bool close_on_handshake = false;           // hang up instead of answering
    bool malformed_after_register = false;     // follow the answer with a bad frame
    std::uint32_t ping_interval_ms = 0;        // 0: never ping
    unsigned threads = 0;                      // 0: one per usable processor
    bool verbose = false;                      // logs on stderr
};

struct ShowHelp {};
struct UsageError {
    std::string message;
};

// Parses argv; ShowHelp for --help, UsageError for anything it cannot take.
std::variant<RelayOptions, ShowHelp, UsageError> parse_options(int argc, const char* const* argv);

extern const char* const help_text;

}  // namespace devrelay
