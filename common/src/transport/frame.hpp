#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "support/result.hpp"
#include "transport/bytes.hpp"
#include "transport/control_message.hpp"
#include "transport/frame_limits.hpp"
#include "transport/records.hpp"
#include "transport/tunnel_error.hpp"

namespace varnolink {

// One unit of the relay connection. Body layout: a type code (0x01..0x06),
// then for all but Ping/Pong an 8-byte big-endian stream id, then JSON text
// (Control, StreamOpen) or raw data (StreamData).
struct Frame {
    struct Control {
        ControlMessage message;
        friend bool operator==(const Control&, const Control&) = default;
    };
    struct StreamOpen {
        std::uint64_t stream_id = 0;
        StreamOpenPayload payload;
        friend bool operator==(const StreamOpen&, const StreamOpen&) = default;
    };
    struct StreamData {
        std::uint64_t stream_id = 0;
        Bytes data;
        friend bool operator==(const StreamData&, const StreamData&) = default;
    };
    struct StreamClose {
        std::uint64_t stream_id = 0;
        friend bool operator==(const StreamClose&, const StreamClose&) = default;
    };
    struct Ping {
        friend bool operator==(const Ping&, const Ping&) = default;
    };
    struct Pong {
        friend bool operator==(const Pong&, const Pong&) = default;
    };

    static constexpr std::size_t header_size = frame_header_size;

    std::variant<Control, StreamOpen, StreamData, StreamClose, Ping, Pong> value;

    // The body bytes (no length prefix). Fails only with Serialization when a
    // string in the JSON is not valid UTF-8.
    Result<Bytes, TunnelError> encode() const;
    // One complete body. StreamData's data is a slice of `body`, never a copy.
    static Result<Frame, TunnelError> decode(Bytes body);

    // e.g. Control(Heartbeat { timestamp: 5 }), StreamData { stream_id: 1, data: b"hi" }, Ping.
    std::string debug_text() const;

    friend bool operator==(const Frame&, const Frame&) = default;
};

}  // namespace varnolink
