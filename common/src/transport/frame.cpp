/*
 * Converts frames to and from their binary body: a type byte, then for all but ping and pong an
 * 8-byte big-endian stream id, then JSON or raw data. append_frame_head writes all of this except
 * the bytes of a data frame, which it only counts, so its caller has to send or append them
 * directly afterwards, as Frame::encode does. Frame::decode checks type and length before it
 * touches the header, then passes the rest to the JSON readers or slices it off as data.
 */
#include "transport/frame.hpp"

#include <fmt/format.h>

#include "transport/control_json.hpp"
#include "transport/debug_text.hpp"
#include "transport/frame_wire.hpp"

namespace varnolink {

namespace {

// decode relies on this order: the codes run without a gap from control to pong, and the four with
// a stream-id field come first.
enum TypeCode : unsigned char {
    control_code = 0x01,
    stream_open_code = 0x02,
    stream_data_code = 0x03,
    stream_close_code = 0x04,
    ping_code = 0x05,
    pong_code = 0x06,
};

// Writes the highest byte first, so 0x01020304 becomes 01 02 03 04. The cast keeps just the low
// eight bits of each shifted value.
void append_u32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(value >> shift);
}

void append_u64(std::string& out, std::uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>(value >> shift);
}

// The body must hold eight bytes from `offset` on; decode makes sure of that by comparing the size
// with header_size first.
std::uint64_t read_u64(const Bytes& body, std::size_t offset) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) value = (value << 8) | body[offset + i];
    return value;
}

TunnelError frame_too_big() {
    return TunnelError::io(IoError::custom(IoErrorKind::InvalidInput, "frame size too big"));
}

}  // namespace

// Returns the size of the whole body, including stream data that is not in `out`: for 100 data
// bytes it appends 1 + 8 bytes after any prefix and returns 109. On every error `out` is cut back
// to its length on entry.
Result<std::size_t, TunnelError> append_frame_head(std::string& out, const Frame& frame,
                                                   bool with_prefix) {
    const std::size_t start = out.size();
    if (with_prefix) out.append(frame_prefix_size, '\0');  // patched below
    const std::size_t body_start = out.size();
    std::size_t data_size = 0;
    Result<Ok, JsonError> json = Ok{};
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, Frame::Control>) {
                out += static_cast<char>(control_code);
                append_u64(out, 0);  // the stream-id field of a control frame is unused
                json = append_json(out, v.message);
            } else if constexpr (std::is_same_v<V, Frame::StreamOpen>) {
                out += static_cast<char>(stream_open_code);
                append_u64(out, v.stream_id);
                json = append_json(out, v.payload);
            } else if constexpr (std::is_same_v<V, Frame::StreamData>) {
                out += static_cast<char>(stream_data_code);
                append_u64(out, v.stream_id);
                // The data itself is not copied here; its size is needed for the length prefix.
                data_size = v.data.size();
            } else if constexpr (std::is_same_v<V, Frame::StreamClose>) {
                out += static_cast<char>(stream_close_code);
                append_u64(out, v.stream_id);
            } else if constexpr (std::is_same_v<V, Frame::Ping>) {
                out += static_cast<char>(ping_code);
            } else {
                out += static_cast<char>(pong_code);
            }
        },
        frame.value);
    if (!json) {
        out.resize(start);
        return TunnelError::serialization(std::move(json).error());
    }
    const std::size_t body_size = out.size() - body_start + data_size;
    if (with_prefix) {
        // Checked before the size is narrowed to 32 bits for the prefix. Without a prefix the
        // limit is not applied.
        if (body_size > max_frame_body_size) {
            out.resize(start);
            return frame_too_big();
        }
        std::string prefix;
        append_u32(prefix, static_cast<std::uint32_t>(body_size));
        // The length is known only once the JSON is written, hence the placeholder. The four bytes
        // put in must match its size exactly, or the body behind it would shift.
        out.replace(start, frame_prefix_size, prefix);
    }
    return body_size;
}

Result<Bytes, TunnelError> Frame::encode() const {
    std::string body;
    if (const auto* data = std::get_if<StreamData>(&value)) {
        // Makes room for the header and data at once, so appending the data does not move the
        // buffer.
        body.reserve(header_size + data->data.size());
    }
    auto head = append_frame_head(body, *this, false);
    if (!head) return std::move(head).error();
    if (const auto* data = std::get_if<StreamData>(&value)) body.append(data->data.view());
    return Bytes::from_string(std::move(body));
}

// The checks run from cheap to specific: empty body, unknown code, short header, then content.
// Ping and pong need nothing but the type byte, and bytes after it are ignored.
Result<Frame, TunnelError> Frame::decode(Bytes body) {
    if (body.empty()) return TunnelError::protocol("Empty frame received");
    const unsigned char code = body[0];
    if (code < control_code || code > pong_code) {
        return TunnelError::protocol(fmt::format("Unknown frame type: 0x{:02X}", code));
    }
    // Must come before the switch, as read_u64 indexes the header directly and substr throws when
    // its start lies past the end. The code also picks the message: 0x03 minus 0x01 is index 2,
    // the stream data text.
    if (code <= stream_close_code && body.size() < header_size) {
        static constexpr std::string_view truncated[] = {
            "Truncated control frame header", "Truncated stream open header",
            "Truncated stream data header", "Truncated stream close header"};
        return TunnelError::protocol(std::string(truncated[code - control_code]));
    }
    switch (code) {
        case control_code: {
            // The stream id of a control frame is passed over without being looked at.
            auto message = read_control_message(body.view().substr(header_size));
            if (!message) return TunnelError::serialization(std::move(message).error());
            return Frame{Control{std::move(message).value()}};
        }
        case stream_open_code: {
            auto payload = read_stream_open_payload(body.view().substr(header_size));
            if (!payload) return TunnelError::serialization(std::move(payload).error());
            return Frame{StreamOpen{read_u64(body, 1), std::move(payload).value()}};
        }
        case stream_data_code: return Frame{StreamData{read_u64(body, 1), body.slice(header_size)}};
        case stream_close_code: return Frame{StreamClose{read_u64(body, 1)}};
        case ping_code: return Frame{Ping{}};
        default: return Frame{Pong{}};
    }
}

std::string Frame::debug_text() const {
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, Control>) {
                // The namespace has to be spelled out, because inside this class the plain name
                // finds the member function, which takes no argument.
                return "Control(" + varnolink::debug_text(v.message) + ")";
            } else if constexpr (std::is_same_v<V, StreamOpen>) {
                return fmt::format("StreamOpen {{ stream_id: {}, payload: {} }}", v.stream_id,
                                   varnolink::debug_text(v.payload));
            } else if constexpr (std::is_same_v<V, StreamData>) {
                std::string out = fmt::format("StreamData {{ stream_id: {}, data: ", v.stream_id);
                append_debug_bytes(out, v.data.view());
                out += " }";
                return out;
            } else if constexpr (std::is_same_v<V, StreamClose>) {
                return fmt::format("StreamClose {{ stream_id: {} }}", v.stream_id);
            } else if constexpr (std::is_same_v<V, Ping>) {
                return "Ping";
            } else {
                return "Pong";
            }
        },
        value);
}

}  // namespace varnolink
