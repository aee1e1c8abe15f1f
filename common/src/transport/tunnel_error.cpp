/*
 * Builds tunnel errors and turns them into text. The constructor is private, so outside code
 * starts from the static factories, and each of these fixes both the kind and the variant
 * alternative that goes with it. The text methods rely on that pairing and do not check it.
 * message() gives a readable sentence, debug_text() the kind's name with the value in parentheses,
 * and to_error() wraps message() and adds the text of a carried IoError or JsonError as a cause.
 */
#include "transport/tunnel_error.hpp"

#include <fmt/format.h>

#include "transport/debug_text.hpp"

namespace varnolink {

// The view refers to a string literal, so it stays valid after the call. The switch has no default
// label, which lets a compiler warn when a new enumerator has no case.
std::string_view tunnel_error_kind_name(TunnelErrorKind kind) noexcept {
    switch (kind) {
        case TunnelErrorKind::Io: return "Io";
        case TunnelErrorKind::Serialization: return "Serialization";
        case TunnelErrorKind::AuthError: return "AuthError";
        case TunnelErrorKind::Protocol: return "Protocol";
        case TunnelErrorKind::SubdomainConflict: return "SubdomainConflict";
        case TunnelErrorKind::PortUnavailable: return "PortUnavailable";
        case TunnelErrorKind::TunnelNotFound: return "TunnelNotFound";
        case TunnelErrorKind::StreamClosed: return "StreamClosed";
        case TunnelErrorKind::ClientDisconnected: return "ClientDisconnected";
    }
    // Reached only for a value that matches no enumerator, such as one made by a cast.
    return "Io";
}

TunnelError TunnelError::io(IoError error) {
    return {TunnelErrorKind::Io, std::move(error)};
}
TunnelError TunnelError::serialization(JsonError error) {
    return {TunnelErrorKind::Serialization, std::move(error)};
}
TunnelError TunnelError::auth_error(std::string text) {
    return {TunnelErrorKind::AuthError, std::move(text)};
}
TunnelError TunnelError::protocol(std::string text) {
    return {TunnelErrorKind::Protocol, std::move(text)};
}
TunnelError TunnelError::subdomain_conflict(std::string subdomain) {
    return {TunnelErrorKind::SubdomainConflict, std::move(subdomain)};
}
// The port must stay a std::uint16_t: the variant also has a std::uint64_t alternative, and the
// exact type match is what selects the 16-bit one.
TunnelError TunnelError::port_unavailable(std::uint16_t port) {
    return {TunnelErrorKind::PortUnavailable, port};
}
TunnelError TunnelError::tunnel_not_found(std::string text) {
    return {TunnelErrorKind::TunnelNotFound, std::move(text)};
}
TunnelError TunnelError::stream_closed(std::uint64_t stream_id) {
    return {TunnelErrorKind::StreamClosed, stream_id};
}
TunnelError TunnelError::client_disconnected() {
    // The monostate alternative stands for a kind with no value; both text methods add nothing for
    // it.
    return {TunnelErrorKind::ClientDisconnected, std::monostate{}};
}

namespace {

// The carried value's own text, in place of the message's placeholder.
std::string carried_text(const auto& value) {
    // The branch is chosen at compile time for each alternative, so v.message() is compiled only
    // for IoError and v.to_string() only for JsonError.
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::monostate>) {
                return {};
            } else if constexpr (std::is_same_v<V, IoError>) {
                return v.message();
            } else if constexpr (std::is_same_v<V, JsonError>) {
                return v.to_string();
            } else if constexpr (std::is_same_v<V, std::string>) {
                return v;
            } else {
                // Left for the two integer alternatives: port 8080 gives "8080".
                return fmt::format("{}", v);
            }
        },
        value);
}

}  // namespace

std::string TunnelError::message() const {
    const std::string carried = carried_text(value_);
    switch (kind_) {
        case TunnelErrorKind::Io: return "IO error: " + carried;
        case TunnelErrorKind::Serialization: return "Serialization error: " + carried;
        case TunnelErrorKind::AuthError: return "Authentication failed: " + carried;
        case TunnelErrorKind::Protocol: return "Protocol error: " + carried;
        case TunnelErrorKind::SubdomainConflict:
            return "Tunnel already exists for subdomain: " + carried;
        case TunnelErrorKind::PortUnavailable: return "Port unavailable: " + carried;
        case TunnelErrorKind::TunnelNotFound: return "Tunnel not found: " + carried;
        case TunnelErrorKind::StreamClosed: return "Stream closed: " + carried;
        case TunnelErrorKind::ClientDisconnected: return "Client disconnected";
    }
    return carried;
}

std::string TunnelError::debug_text() const {
    std::string out(tunnel_error_kind_name(kind_));
    std::visit(
        [&out](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::monostate>) {
                return;
            } else if constexpr (std::is_same_v<V, IoError> || std::is_same_v<V, JsonError>) {
                out += '(' + v.debug_text() + ')';
            } else if constexpr (std::is_same_v<V, std::string>) {
                out += '(';
                append_debug_string(out, v);
                out += ')';
            } else {
                fmt::format_to(std::back_inserter(out), "({})", v);
            }
        },
        value_);
    return out;
}

Error TunnelError::to_error() const {
    // The variant holds one alternative at a time, so the list ends up with one cause or none. The
    // cause repeats the end of the message: "IO error: frame size too big" comes with the cause
    // "frame size too big".
    std::vector<std::string> causes;
    if (const auto* io = io_error()) causes.push_back(io->message());
    if (const auto* json = json_error()) causes.push_back(json->to_string());
    return Error(message(), std::move(causes));
}

}  // namespace varnolink
