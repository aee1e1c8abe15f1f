#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "support/error.hpp"
#include "transport/io_error.hpp"
#include "transport/json_error.hpp"

namespace varnolink {

enum class TunnelErrorKind {
    Io,
    Serialization,
    AuthError,
    Protocol,
    SubdomainConflict,
    PortUnavailable,
    TunnelNotFound,
    StreamClosed,
    ClientDisconnected,
};

std::string_view tunnel_error_kind_name(TunnelErrorKind kind) noexcept;

// The relay protocol's error kinds. Io and Serialization carry the underlying
// error and expose it as their cause; the others carry only their value.
class TunnelError {
public:
    static TunnelError io(IoError error);
    static TunnelError io(boost::system::error_code code) { return io(IoError::from_code(code)); }
    static TunnelError serialization(JsonError error);
    static TunnelError auth_error(std::string text);
    static TunnelError protocol(std::string text);
    static TunnelError subdomain_conflict(std::string subdomain);
    static TunnelError port_unavailable(std::uint16_t port);
    static TunnelError tunnel_not_found(std::string text);
    static TunnelError stream_closed(std::uint64_t stream_id);
    static TunnelError client_disconnected();

    TunnelErrorKind kind() const noexcept { return kind_; }

    // e.g. "IO error: frame size too big", "Protocol error: Empty frame received".
    std::string message() const;
    // The variant name, then the carried value's diagnostic text in parentheses:
    // Protocol("Empty frame received"), PortUnavailable(8080), ClientDisconnected.
    std::string debug_text() const;

    // The carried error of Io / Serialization (nullptr for other kinds).
    const IoError* io_error() const noexcept { return std::get_if<IoError>(&value_); }
    const JsonError* json_error() const noexcept { return std::get_if<JsonError>(&value_); }
    // The carried text of AuthError, Protocol, SubdomainConflict, TunnelNotFound.
    const std::string* text() const noexcept { return std::get_if<std::string>(&value_); }

    // Message plus the cause chain, for the error report ("Caused by:").
    Error to_error() const;

    friend bool operator==(const TunnelError&, const TunnelError&) = default;

private:
    using Value =
        std::variant<std::monostate, IoError, JsonError, std::string, std::uint16_t, std::uint64_t>;
    TunnelError(TunnelErrorKind kind, Value value) : kind_(kind), value_(std::move(value)) {}

    TunnelErrorKind kind_;
    Value value_;
};

}  // namespace varnolink
