#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <boost/describe/class.hpp>

#include "transport/records.hpp"

namespace varnolink {

// One structured message of a Control frame. ClientHandshake and
// ServerHandshakeResponse wrap the record of the same name; the other three
// variants hold their fields directly. JSON: {"type":"<Variant>","payload":{...}}.
struct ControlMessage {
    struct TunnelClosed {
        static constexpr std::string_view type_name = "TunnelClosed";
        std::string tunnel_id;
        std::string reason;
        friend bool operator==(const TunnelClosed&, const TunnelClosed&) = default;
    };
    struct Heartbeat {
        static constexpr std::string_view type_name = "Heartbeat";
        std::int64_t timestamp = 0;
        friend bool operator==(const Heartbeat&, const Heartbeat&) = default;
    };
    struct HeartbeatAck {
        static constexpr std::string_view type_name = "HeartbeatAck";
        std::int64_t timestamp = 0;
        friend bool operator==(const HeartbeatAck&, const HeartbeatAck&) = default;
    };

    std::variant<ClientHandshake, ServerHandshakeResponse, TunnelClosed, Heartbeat, HeartbeatAck>
        value;

    // The variant's name, as written in "type".
    std::string_view variant_name() const noexcept;

    friend bool operator==(const ControlMessage&, const ControlMessage&) = default;
};
BOOST_DESCRIBE_STRUCT(ControlMessage::TunnelClosed, (), (tunnel_id, reason))
BOOST_DESCRIBE_STRUCT(ControlMessage::Heartbeat, (), (timestamp))
BOOST_DESCRIBE_STRUCT(ControlMessage::HeartbeatAck, (), (timestamp))

}  // namespace varnolink
