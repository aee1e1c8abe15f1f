/*
 * Pins down how Frame values turn into byte bodies and back, and how the Bytes type that carries
 * those bodies shares storage. A body starts with a type byte; apart from Ping and Pong, which
 * encode to that byte alone, an eight-byte big-endian stream id follows, then JSON, raw data or
 * nothing. Encoding is compared with literal bytes, while decoding is fed malformed, lenient and
 * truncated bodies. The round-trip and truncation tests draw on one shared list of sample frames,
 * so a frame added there is covered by both.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "transport/control_json.hpp"
#include "transport/frame.hpp"

namespace varnolink {
namespace {

// Callers pass temporary strings, so the bytes have to be copied for the result to outlive the
// call.
Bytes bytes_of(std::string_view s) {
    return Bytes::copy_from(s);
}

// Gives lower-case pairs parted by spaces, so "\x01\xFF" becomes "01 ff" and a failed comparison
// stays readable for unprintable bytes.
std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        // Where char is signed, 0xFF would be -1 and the shift below would index before the start
        // of digits.
        const auto b = static_cast<unsigned char>(c);
        if (!out.empty()) out += ' ';
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

// A failed encode is recorded and yields an empty string, so the caller's loop goes on to its next
// case. ASSERT_TRUE can't be used here because it returns void.
std::string encoded(const Frame& frame) {
    auto body = frame.encode();
    EXPECT_TRUE(body.ok()) << (body.ok() ? "" : body.error().message());
    return body.ok() ? std::string(body.value().view()) : std::string();
}

// The JSON in the encode test and the text in the debug test spell out these values, so all three
// have to change together.
const StreamOpenPayload open_payload{"tun-1a2b3c4d", "198.51.100.4", TunnelProtocol::Http};

TEST(FrameEncode, ProducesTheDocumentedBodies) {
    struct Case {
        Frame frame;
        std::string body;
    };
    // A control message is wrapped in a type and payload object, whereas a StreamOpen frame writes
    // its payload object directly.
    const std::string heartbeat_json = R"({"type":"Heartbeat","payload":{"timestamp":5}})";
    const std::string open_json =
        R"({"tunnel_id":"tun-1a2b3c4d","client_ip":"198.51.100.4","protocol":"http"})";
    // Literals holding NUL bytes are given an explicit length, since construction from a plain
    // literal stops at the first NUL. Stream id 258 is 0x0102, hence the final bytes 01 02. The
    // StreamData literal is split before "abc" because those letters are hex digits and would
    // otherwise be read as part of the \x08 escape. A control frame has no stream id of its own
    // and writes eight zeros in that place.
    const Case cases[] = {
        {Frame{Frame::Ping{}}, "\x05"},
        {Frame{Frame::Pong{}}, "\x06"},
        {Frame{Frame::StreamClose{258}}, std::string("\x04\0\0\0\0\0\0\x01\x02", 9)},
        {Frame{Frame::StreamData{0x0102030405060708, bytes_of("abc")}},
         "\x03\x01\x02\x03\x04\x05\x06\x07\x08"
         "abc"},
        {Frame{Frame::StreamData{1, Bytes{}}}, std::string("\x03\0\0\0\0\0\0\0\x01", 9)},
        {Frame{Frame::Control{ControlMessage{ControlMessage::Heartbeat{5}}}},
         std::string("\x01\0\0\0\0\0\0\0\0", 9) + heartbeat_json},
        {Frame{Frame::StreamOpen{UINT64_MAX, open_payload}},
         "\x02\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF" + open_json},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(encoded(c.frame)), hex(c.body)) << c.frame.debug_text();
    }
}

TEST(FrameEncode, ReportsUnwritableJsonAsSerialization) {
    // The byte 0xFF never occurs in valid UTF-8, so the token can't be written as JSON; encode
    // returns an error that names the field.
    ClientHandshake handshake{"0.1.0", "varnolink-cli", "tok\xFF", {}};
    auto body = Frame{Frame::Control{ControlMessage{handshake}}}.encode();
    ASSERT_FALSE(body.ok());
    EXPECT_EQ(body.error().kind(), TunnelErrorKind::Serialization);
    EXPECT_EQ(body.error().message(),
              "Serialization error: string field `auth_token` is not valid UTF-8");
}

// The checks run from the outside in: an empty body, then the type code, then the header length,
// then the JSON. The first three give Protocol errors, the last gives Serialization errors.
TEST(FrameDecode, RejectsMalformedBodiesInTheDocumentedOrder) {
    struct Case {
        std::string body;
        TunnelErrorKind kind;
        std::string_view message;
    };
    // A complete control header with no JSON after it. Error columns count from the start of the
    // JSON, not of the body: the heartbeat object is 46 characters long, so the stray semicolon is
    // at column 47, and with no text at all the column is 0.
    const std::string control_head("\x01\0\0\0\0\0\0\0\0", 9);
    const Case cases[] = {
        {"", TunnelErrorKind::Protocol, "Protocol error: Empty frame received"},
        {std::string(1, '\0'), TunnelErrorKind::Protocol,
         "Protocol error: Unknown frame type: 0x00"},
        {"\x07", TunnelErrorKind::Protocol, "Protocol error: Unknown frame type: 0x07"},
        {"\x0A", TunnelErrorKind::Protocol, "Protocol error: Unknown frame type: 0x0A"},
        {"\xFF\x01", TunnelErrorKind::Protocol, "Protocol error: Unknown frame type: 0xFF"},
        // the type code is examined before the length
        {"\x09\x00\x00\x00\x01", TunnelErrorKind::Protocol,
         "Protocol error: Unknown frame type: 0x09"},
        {"\x01", TunnelErrorKind::Protocol, "Protocol error: Truncated control frame header"},
        {std::string("\x02\0\0\0\0\0\0\0", 8), TunnelErrorKind::Protocol,
         "Protocol error: Truncated stream open header"},
        {"\x03\x00\x00\x00\x01", TunnelErrorKind::Protocol,
         "Protocol error: Truncated stream data header"},
        {"\x04\x01", TunnelErrorKind::Protocol, "Protocol error: Truncated stream close header"},
        {control_head, TunnelErrorKind::Serialization,
         "Serialization error: EOF while parsing a value at line 1 column 0"},
        {control_head + R"({"type":"Heartbeat","payload":{"timestamp":5}};)",
         TunnelErrorKind::Serialization,
         "Serialization error: trailing characters at line 1 column 47"},
        {std::string("\x02\0\0\0\0\0\0\0\x01", 9) + R"({"tunnel_id":"t","protocol":"tcp"})",
         TunnelErrorKind::Serialization,
         "Serialization error: missing field `client_ip` at line 1 column 34"},
    };
    for (const auto& c : cases) {
        auto frame = Frame::decode(bytes_of(c.body));
        // Stops the whole test at the first body that decodes, because error() is read right
        // after.
        ASSERT_FALSE(frame.ok()) << hex(c.body);
        EXPECT_EQ(frame.error().kind(), c.kind) << hex(c.body);
        EXPECT_EQ(frame.error().message(), c.message) << hex(c.body);
    }
}

// Leniency covers bytes after a Ping, bytes after the id of a StreamClose, and whitespace on
// either side of the JSON. A StreamData body that ends with its header is valid and carries empty
// data.
TEST(FrameDecode, AcceptsTheDocumentedLenientForms) {
    struct Case {
        std::string body;
        Frame expected;
    };
    const std::string json = R"({"type":"Heartbeat","payload":{"timestamp":5}})";
    const Frame heartbeat{Frame::Control{ControlMessage{ControlMessage::Heartbeat{5}}}};
    const Case cases[] = {
        {"\x05 anything", Frame{Frame::Ping{}}},
        {"\x06\x00\xFF", Frame{Frame::Pong{}}},
        {std::string("\x03\0\0\0\0\0\0\0\x07", 9), Frame{Frame::StreamData{7, Bytes{}}}},
        {std::string("\x04\0\0\0\0\0\0\x01\x02surplus", 16), Frame{Frame::StreamClose{258}}},
        // the stream-id field of a control frame is never examined
        {"\x01\xDE\xAD\xBE\xEF\x01\x02\x03\x04" + json, heartbeat},
        {std::string("\x01\0\0\0\0\0\0\0\0", 9) + json + " \r\n\t", heartbeat},
        {std::string("\x01\0\0\0\0\0\0\0\0", 9) + "\n " + json, heartbeat},
    };
    for (const auto& c : cases) {
        auto frame = Frame::decode(bytes_of(c.body));
        // The streamed operands are evaluated only when the assertion fails, so error() is not
        // called on a successful result.
        ASSERT_TRUE(frame.ok()) << hex(c.body) << "\n" << frame.error().message();
        EXPECT_EQ(frame.value(), c.expected) << hex(c.body);
    }
}

TEST(FrameDecode, StreamDataSharesTheReceivedBody) {
    // 0x2A is the low byte of the id, which makes the stream id 42.
    const Bytes body = bytes_of(std::string("\x03\0\0\0\0\0\0\0\x2A", 9) + "payload bytes");
    auto frame = Frame::decode(body);
    ASSERT_TRUE(frame.ok());
    const auto& data = std::get<Frame::StreamData>(frame.value().value);
    EXPECT_EQ(data.stream_id, 42u);
    EXPECT_EQ(data.data.view(), "payload bytes");
    // Equal addresses prove that the payload is a view into the received body, starting just past
    // the nine header bytes, and not a copy.
    EXPECT_EQ(data.data.data(), body.data() + Frame::header_size);
}

// The samples include awkward values on purpose: a quote and a two-byte UTF-8 character in a
// token, optional fields both set and unset, a negative timestamp, the largest stream id, and data
// that is empty or holds NUL and 0xFF.
std::vector<Frame> one_of_each_variant() {
    ClientHandshake handshake{"0.1.0",
                              "varnolink-cli",
                              "t\"ok\xC3\xA9",
                              {{"tun-1", TunnelProtocol::Http, 8080, "sub", "example.com", 1}}};
    return {
        Frame{Frame::Control{ControlMessage{handshake}}},
        Frame{Frame::Control{ControlMessage{ServerHandshakeResponse{
            true,
            "c",
            "1",
            std::nullopt,
            {{"tun-1", TunnelProtocol::Tcp, std::nullopt, std::nullopt, "tcp://h:1", 1, 2}}}}}},
        Frame{Frame::Control{ControlMessage{ControlMessage::TunnelClosed{"tun-1", "done"}}}},
        Frame{Frame::Control{ControlMessage{ControlMessage::Heartbeat{-5}}}},
        Frame{Frame::Control{ControlMessage{ControlMessage::HeartbeatAck{1700000000000}}}},
        Frame{Frame::StreamOpen{3, open_payload}},
        Frame{Frame::StreamData{4, bytes_of(std::string("\0\xFF\r\n", 4))}},
        Frame{Frame::StreamData{5, Bytes{}}},
        Frame{Frame::StreamClose{UINT64_MAX}},
        Frame{Frame::Ping{}},
        Frame{Frame::Pong{}},
    };
}

TEST(FrameDecode, EveryVariantRoundTrips) {
    for (const Frame& frame : one_of_each_variant()) {
        auto body = frame.encode();
        ASSERT_TRUE(body.ok());
        auto back = Frame::decode(body.value());
        ASSERT_TRUE(back.ok()) << frame.debug_text() << "\n" << back.error().message();
        // Equality has to go by content, since decoded data lies in the encoded body and not in
        // the storage of the original frame.
        EXPECT_EQ(back.value(), frame) << frame.debug_text();
    }
}

// Cutting a body short must give a clean result: an error for the header and
// JSON frames, shorter data for StreamData, and never a crash.
TEST(FrameDecode, EveryTruncatedBodyIsHandled) {
    for (const Frame& frame : one_of_each_variant()) {
        const Bytes body = frame.encode().value();
        // Stops short of the full size, so each cut drops at least one byte. That costs a JSON
        // frame its closing brace and a StreamClose part of its id; for Ping and Pong only the
        // empty body remains.
        for (std::size_t length = 0; length < body.size(); ++length) {
            auto cut = Frame::decode(body.slice(0, length));
            const bool data_frame = std::holds_alternative<Frame::StreamData>(frame.value);
            // Only StreamData can lose bytes and still decode, provided its header is whole. The
            // sample with four data bytes has a 13-byte body: cuts to 0 through 8 fail, and cuts
            // to 9 through 12 give 0 through 3 bytes of data.
            if (length == 0 || !data_frame || length < Frame::header_size) {
                EXPECT_FALSE(cut.ok()) << frame.debug_text() << " cut to " << length;
            } else {
                ASSERT_TRUE(cut.ok());
                EXPECT_EQ(std::get<Frame::StreamData>(cut.value().value).data.size(),
                          length - Frame::header_size);
            }
        }
    }
}

TEST(FrameDebugText, ShowsTheFrameStructure) {
    struct Case {
        Frame frame;
        std::string_view text;
    };
    const Case cases[] = {
        {Frame{Frame::Control{ControlMessage{ControlMessage::Heartbeat{5}}}},
         "Control(Heartbeat { timestamp: 5 })"},
        {Frame{Frame::Control{ControlMessage{ControlMessage::TunnelClosed{"t", "a \"b\"\n"}}}},
         R"(Control(TunnelClosed { tunnel_id: "t", reason: "a \"b\"\n" }))"},
        {Frame{Frame::Control{ControlMessage{ClientHandshake{
             "0.1.0",
             "varnolink-cli",
             std::nullopt,
             {{"tun-1a2b3c4d", TunnelProtocol::Tcp, 5432, std::nullopt, std::nullopt, 7}}}}}},
         R"(Control(ClientHandshake(ClientHandshake { client_version: "0.1.0", client_name: "varnolink-cli", auth_token: None, tunnels: [TunnelRegistrationRequest { tunnel_id: "tun-1a2b3c4d", protocol: Tcp, local_port: 5432, subdomain: None, custom_domain: None, remote_port: Some(7) }] })))"},
        {Frame{Frame::Control{
             ControlMessage{ServerHandshakeResponse{false, "c\\d", "v", "no\ttab\x1b", {}}}}},
         R"(Control(ServerHandshakeResponse(ServerHandshakeResponse { success: false, client_id: "c\\d", server_version: "v", error: Some("no\ttab\u{1b}"), tunnels: [] })))"},
        {Frame{Frame::StreamOpen{9, open_payload}},
         R"(StreamOpen { stream_id: 9, payload: StreamOpenPayload { tunnel_id: "tun-1a2b3c4d", client_ip: "198.51.100.4", protocol: Http } })"},
        {Frame{Frame::StreamData{1, bytes_of(std::string("a\"\\\0\t\n\r\x7f\xff ~\x01", 12))}},
         R"(StreamData { stream_id: 1, data: b"a\"\\\0\t\n\r\x7f\xff ~\x01" })"},
        {Frame{Frame::StreamData{2, Bytes{}}}, R"(StreamData { stream_id: 2, data: b"" })"},
        {Frame{Frame::StreamClose{258}}, "StreamClose { stream_id: 258 }"},
        {Frame{Frame::Ping{}}, "Ping"},
        {Frame{Frame::Pong{}}, "Pong"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.frame.debug_text(), c.text);
}

TEST(Bytes, SlicesShareStorageAndClampToTheRange) {
    const Bytes whole = Bytes::from_string(std::string("0123456789"));
    struct Case {
        std::size_t offset, length;
        std::string_view view;
    };
    // Out-of-range requests are clamped, not refused: offset 9 with length 5 leaves just "9", and
    // an offset at or past the end, such as 10 or 42, gives an empty slice.
    const Case cases[] = {{0, 10, "0123456789"}, {2, 3, "234"}, {9, 5, "9"},
                          {10, 1, ""},           {42, 1, ""},   {3, 0, ""}};
    for (const auto& c : cases) {
        const Bytes slice = whole.slice(c.offset, c.length);
        EXPECT_EQ(slice.view(), c.view) << c.offset << "," << c.length;
        // An empty slice has no address worth checking, and for offset 42 merely computing
        // whole.data() + 42 would be undefined, as the storage holds ten bytes.
        if (!slice.empty()) {
            EXPECT_EQ(slice.data(), whole.data() + c.offset);
        }
    }
    // A slice keeps the storage alive after the original is gone.
    Bytes tail;
    {
        const Bytes temporary = Bytes::copy_from(std::string_view("abcdef"));
        // Without a length the slice runs to the end. The block then destroys the original,
        // leaving tail as the holder of the storage read below.
        tail = temporary.slice(4);
    }
    EXPECT_EQ(tail.view(), "ef");
    EXPECT_TRUE(Bytes{}.empty());

    // Every common byte source copies the same bytes.
    const std::vector<char> vector{'a', 'b'};
    const std::array<std::byte, 2> raw{std::byte{'a'}, std::byte{'b'}};
    for (const Bytes& copy :
         {Bytes::copy_from("ab"), Bytes::copy_from(std::string("ab")), Bytes::copy_from(vector),
          Bytes::copy_from(std::span(vector)), Bytes::copy_from(std::span(raw))}) {
        EXPECT_EQ(copy.view(), "ab");
    }
    // A default-constructed value and a copy of no bytes must compare equal, however each came to
    // be empty.
    EXPECT_EQ(Bytes{}, Bytes::copy_from(std::string_view("")));
}

}  // namespace
}  // namespace varnolink
