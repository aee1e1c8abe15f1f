/*
 * Turns the command line into a RelayOptions value in one pass from left to right, stopping at the
 * first word it cannot take. A word that starts with two dashes is split at its first '=', then a
 * chain of comparisons picks the option, and two lambdas fetch its argument or refuse one. Numbers
 * go through parse_number, which checks them against the range of the target type. Later words
 * overwrite earlier ones, so the last of two --port options wins.
 */
#include "relay_options.hpp"

#include <charconv>
#include <limits>
#include <string_view>

namespace devrelay {

const char* const help_text =
    R"(devrelay: a development relay for varnolink, on 127.0.0.1 only.

It accepts varnolink clients, grants every tunnel they ask for with one public
listener on 127.0.0.1 each, and carries every visitor connection to the client
as a stream.

Usage: devrelay [OPTIONS]

Options:
  --port PORT               Port for clients (default 8640; 0 picks a free one)
  --auth-token TOKEN        Refuse clients whose token differs ("invalid token")
  --ping-interval-ms N      Send Ping to each registered client every N ms
  --threads N               Worker threads (default: one per usable processor;
                            1 spends the least CPU per byte, as for benchmarks)
  --verbose                 Log connections, streams and errors on stderr
  -h, --help                Print this help

Misbehaviour, for client tests:
  --reject[=REASON]         Refuse every registration (error REASON, or null)
  --no-tunnels              Accept registrations but grant no tunnel
  --ping-first              Send Ping instead of the handshake answer
  --close-on-handshake      Close the connection instead of answering
  --malformed-after-register
                            Send a frame of unknown type right after the answer

Output (stdout, one line each, flushed):
  devrelay listening on 127.0.0.1:PORT
  tunnel TUNNEL_ID ready at URL (PROTOCOL, client CLIENT_ID, local port N)
  tunnel TUNNEL_ID closed
  client CLIENT_ID rejected: REASON
)";

namespace {

// Takes decimal digits only and must use up the whole text, so "80x", "-1" and an empty text all
// give nullopt. Parsing into 64 bits first lets the limit of the narrower Int be checked before
// the cast: for std::uint16_t, 65536 is refused instead of wrapping to 0.
template <class Int>
std::optional<Int> parse_number(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() ||
        value > std::numeric_limits<Int>::max()) {
        return std::nullopt;
    }
    return static_cast<Int>(value);
}

}  // namespace

std::variant<RelayOptions, ShowHelp, UsageError> parse_options(int argc, const char* const* argv) {
    RelayOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view name = arg;
        std::optional<std::string_view> inline_value;
        // Only the first '=' splits, so --auth-token=a=b yields the value a=b. A word with a
        // single dash is left whole.
        if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            inline_value = arg.substr(eq + 1);
        }
        // Options with a value take it joined by '=' or as the next word.
        auto value = [&]() -> std::optional<std::string_view> {
            if (inline_value) return inline_value;
            // Advancing i consumes the next word, so the loop does not read it as an option, even
            // if it starts with dashes: "--auth-token --verbose" makes "--verbose" the token.
            if (i + 1 < argc) return std::string_view(argv[++i]);
            return std::nullopt;
        };
        auto flag = [&](bool& target) -> std::optional<UsageError> {
            if (inline_value) return UsageError{std::string(name) + " takes no value"};
            target = true;
            return std::nullopt;
        };
        std::optional<UsageError> error;

        if (name == "-h" || name == "--help") {
            // Returns at once, so later words go unchecked, while a bad word before this one has
            // already ended the parse with its error.
            return ShowHelp{};
        } else if (name == "--port") {
            auto v = value();
            if (!v) return UsageError{"--port needs a value"};
            auto port = parse_number<std::uint16_t>(*v);
            if (!port) return UsageError{"invalid port '" + std::string(*v) + "' (0 to 65535)"};
            options.port = *port;
        } else if (name == "--auth-token") {
            auto v = value();
            if (!v) return UsageError{"--auth-token needs a value"};
            options.auth_token = std::string(*v);
        } else if (name == "--ping-interval-ms") {
            auto v = value();
            if (!v) return UsageError{"--ping-interval-ms needs a value"};
            auto ms = parse_number<std::uint32_t>(*v);
            // Zero is refused because in ping_interval_ms it already means never ping.
            if (!ms || *ms == 0) {
                return UsageError{"invalid interval '" + std::string(*v) +
                                  "' (a whole number of milliseconds above 0)"};
            }
            options.ping_interval_ms = *ms;
        } else if (name == "--threads") {
            auto v = value();
            if (!v) return UsageError{"--threads needs a value"};
            auto n = parse_number<std::uint16_t>(*v);
            // Zero is the field's marker for one thread per usable processor, so it cannot be
            // given explicitly.
            if (!n || *n == 0) {
                return UsageError{"invalid thread count '" + std::string(*v) + "' (1 to 65535)"};
            }
            options.threads = *n;
        } else if (name == "--reject") {
            // The reason is optional, so it only comes joined by '='.
            options.reject = true;
            // Reading inline_value directly, not through value(), keeps a following word such as
            // --verbose from being swallowed as the reason.
            if (inline_value) options.reject_reason = std::string(*inline_value);
        } else if (name == "--no-tunnels") {
            error = flag(options.no_tunnels);
        } else if (name == "--ping-first") {
            error = flag(options.ping_first);
        } else if (name == "--close-on-handshake") {
            error = flag(options.close_on_handshake);
        } else if (name == "--malformed-after-register") {
            error = flag(options.malformed_after_register);
        } else if (name == "--verbose") {
            error = flag(options.verbose);
        } else {
            return UsageError{"unknown option '" + std::string(arg) + "'"};
        }
        if (error) return *error;
    }
    return options;
}

}  // namespace devrelay
