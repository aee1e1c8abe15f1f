/*
 * Checks the control message codec from both sides: values are written and compared with exact
 * JSON, and JSON is read and compared with expected values or exact error texts. Two example
 * builders and their JSON constants describe the same messages and are shared by several tests, so
 * each pair must change together. Most tests are tables run through a loop, with the input
 * streamed into the failure text to show which row broke. Stream-open payloads have their own
 * reader and are tested without the type and payload wrapper.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "transport/control_json.hpp"

namespace varnolink {
namespace {

// Compared byte for byte with the writer's output, so member order, the absence of spaces and the
// explicit nulls all matter. It must describe the same message as example_handshake().
constexpr std::string_view handshake_json =
    R"({"type":"ClientHandshake","payload":{"client_version":"0.1.0","client_name":"varnolink-cli","auth_token":null,"tunnels":[{"tunnel_id":"tun-1a2b3c4d","protocol":"tcp","local_port":5432,"subdomain":null,"custom_domain":null,"remote_port":null}]}})";

// Serves as reader input and as expected writer output, so it has to stay in the writer's own
// form; looser spellings of the same answer belong in the equivalent-forms test.
constexpr std::string_view answer_json =
    R"({"type":"ServerHandshakeResponse","payload":{"success":true,"client_id":"c-17","server_version":"0.1.0","error":null,"tunnels":[{"tunnel_id":"tun-1a2b3c4d","protocol":"tcp","assigned_subdomain":null,"custom_domain":null,"public_url":"tcp://203.0.113.7:40123","assigned_port":40123,"local_port":5432}]}})";

// Members are initialised by position, so reordering the fields of either record changes what
// these values mean. The three trailing nullopts are subdomain, custom_domain and remote_port.
ClientHandshake example_handshake() {
    return ClientHandshake{"0.1.0",
                           "varnolink-cli",
                           std::nullopt,
                           {TunnelRegistrationRequest{"tun-1a2b3c4d", TunnelProtocol::Tcp, 5432,
                                                      std::nullopt, std::nullopt, std::nullopt}}};
}

// In the tunnel, 40123 is assigned_port and 5432 is local_port; both are plain integers, so the
// compiler would not notice a swap.
ServerHandshakeResponse example_answer() {
    return ServerHandshakeResponse{
        true,
        "c-17",
        "0.1.0",
        std::nullopt,
        {TunnelRegistrationResponse{"tun-1a2b3c4d", TunnelProtocol::Tcp, std::nullopt, std::nullopt,
                                    "tcp://203.0.113.7:40123", 40123, 5432}}};
}

// A failed write is recorded as a test failure and yields an empty string, so the caller's
// comparison fails too. ASSERT_TRUE cannot be used here because it returns from the function
// without a value.
std::string written(const ControlMessage& message) {
    auto json = to_json(message);
    EXPECT_TRUE(json.ok()) << (json.ok() ? "" : json.error().to_string());
    return json.ok() ? json.value() : std::string();
}

// The full error text ("<message> at line L column C"), or "" when reading succeeds.
std::string read_error(std::string_view text) {
    // The message is discarded on success, so this suits tests that only ask whether and how
    // reading fails.
    auto message = read_control_message(text);
    return message.ok() ? std::string() : message.error().to_string();
}

TEST(ControlJson, WritesTheWorkedExampleHandshakeByteForByte) {
    EXPECT_EQ(written(ControlMessage{example_handshake()}), handshake_json);
}

TEST(ControlJson, ReadsTheWorkedExampleAnswer) {
    auto message = read_control_message(answer_json);
    ASSERT_TRUE(message.ok()) << message.error().to_string();
    // The parsed value is checked before it is written back; comparing only the final text would
    // let a reader mistake pass if the writer undid it.
    EXPECT_EQ(message.value(), ControlMessage{example_answer()});
    EXPECT_EQ(written(message.value()), answer_json);
}

TEST(ControlJson, ReadsEquivalentFormsOfTheAnswer) {
    // Every form below has to produce this one value, whatever its member order, spacing, unknown
    // members or use of arrays in place of objects.
    const ControlMessage expected{example_answer()};
    const std::string_view forms[] = {
        // payload before type, members of the records reordered
        R"({"payload":{"tunnels":[{"local_port":5432,"assigned_port":40123,"public_url":"tcp://203.0.113.7:40123","custom_domain":null,"assigned_subdomain":null,"protocol":"tcp","tunnel_id":"tun-1a2b3c4d"}],"error":null,"server_version":"0.1.0","client_id":"c-17","success":true},"type":"ServerHandshakeResponse"})",
        // "error" and the null optionals left out
        R"({"type":"ServerHandshakeResponse","payload":{"success":true,"client_id":"c-17","server_version":"0.1.0","tunnels":[{"tunnel_id":"tun-1a2b3c4d","protocol":"tcp","public_url":"tcp://203.0.113.7:40123","assigned_port":40123,"local_port":5432}]}})",
        // unknown members of every kind, at every level, and whitespace
        " {\"version\":2,\"type\":\"ServerHandshakeResponse\",\"extra\":{\"a\":[1,-2.5e3,true,"
        "false,null,\"\\u00e9\",{}]},\r\n\t\"payload\":{\"success\":true,\"motd\":\"hi\","
        "\"client_id\":\"c-17\",\"server_version\":\"0.1.0\",\"error\":null,\"tunnels\":[{"
        "\"tunnel_id\":\"tun-1a2b3c4d\",\"protocol\":\"tcp\",\"region\":[[[]]],"
        "\"public_url\":\"tcp://203.0.113.7:40123\",\"assigned_port\":40123,"
        "\"local_port\":5432}]}} \n",
        // positional forms
        R"(["ServerHandshakeResponse",[true,"c-17","0.1.0",null,[["tun-1a2b3c4d","tcp",null,null,"tcp://203.0.113.7:40123",40123,5432]]]])",
        R"({"type":"ServerHandshakeResponse","payload":[true,"c-17","0.1.0",null,[{"tunnel_id":"tun-1a2b3c4d","protocol":"tcp","public_url":"tcp://203.0.113.7:40123","assigned_port":40123,"local_port":5432}]]})",
    };
    for (const auto form : forms) {
        auto message = read_control_message(form);
        // Stops at the first form that fails to read, since there is then no value to compare; a
        // form that reads but differs lets the loop go on.
        ASSERT_TRUE(message.ok()) << form << "\n" << message.error().to_string();
        EXPECT_EQ(message.value(), expected) << form;
    }
}

// A round trip proves only that writer and reader agree with each other; the exact bytes are
// pinned by the tests with literal JSON.
TEST(ControlJson, EveryVariantRoundTrips) {
    ClientHandshake with_token = example_handshake();
    // Contains a quote and ends in a backslash. Written unescaped, the quote would end the JSON
    // string early and the backslash would swallow the closing quote.
    with_token.auth_token = "s3cr\"et\\";
    // Sets the three optionals that the example leaves empty, and combines both port limits, 0 and
    // 65535, with a newline and a two-byte UTF-8 character.
    with_token.tunnels.push_back(TunnelRegistrationRequest{
        "tun-2", TunnelProtocol::Http, 0, "sub\ndomain", "ex\xC3\xA9mple.com", 65535});
    // An empty client_id must come back as an empty string, and the control byte in the error text
    // has to survive being escaped and decoded.
    ServerHandshakeResponse refused{false, "", "9.9", "no \x01 way", {}};
    // Includes a default-constructed handshake, a four-byte UTF-8 character and both ends of the
    // 64-bit range. INT64_MIN is the awkward one: its magnitude, 9223372036854775808, is one more
    // than INT64_MAX, so it cannot be read as a positive signed number and then negated.
    const ControlMessage messages[] = {
        ControlMessage{example_handshake()},
        ControlMessage{with_token},
        ControlMessage{ClientHandshake{}},
        ControlMessage{example_answer()},
        ControlMessage{refused},
        ControlMessage{ControlMessage::TunnelClosed{"tun-1", "bye \xF0\x9F\x98\x80"}},
        ControlMessage{ControlMessage::Heartbeat{-5}},
        ControlMessage{ControlMessage::Heartbeat{INT64_MIN}},
        ControlMessage{ControlMessage::HeartbeatAck{INT64_MAX}},
    };
    for (const auto& message : messages) {
        const std::string json = written(message);
        auto back = read_control_message(json);
        ASSERT_TRUE(back.ok()) << json << "\n" << back.error().to_string();
        EXPECT_EQ(back.value(), message) << json;
    }
}

TEST(ControlJson, WritesCompactFieldsInDeclaredOrder) {
    struct Case {
        ControlMessage message;
        std::string_view json;
    };
    // Empty vectors appear as [] and empty optionals as null, so no member is dropped. The last
    // row shows this in the middle of a record: custom_domain is null between a set subdomain and
    // remote_port 7.
    const Case cases[] = {
        {ControlMessage{ControlMessage::Heartbeat{-5}},
         R"({"type":"Heartbeat","payload":{"timestamp":-5}})"},
        {ControlMessage{ControlMessage::HeartbeatAck{0}},
         R"({"type":"HeartbeatAck","payload":{"timestamp":0}})"},
        {ControlMessage{ControlMessage::TunnelClosed{"t", "r"}},
         R"({"type":"TunnelClosed","payload":{"tunnel_id":"t","reason":"r"}})"},
        {ControlMessage{ServerHandshakeResponse{false, "c", "v", "nope", {}}},
         R"({"type":"ServerHandshakeResponse","payload":{"success":false,"client_id":"c","server_version":"v","error":"nope","tunnels":[]}})"},
        {ControlMessage{ClientHandshake{
             "1", "n", "tok", {{"t", TunnelProtocol::Http, 80, "s", std::nullopt, 7}}}},
         R"({"type":"ClientHandshake","payload":{"client_version":"1","client_name":"n","auth_token":"tok","tunnels":[{"tunnel_id":"t","protocol":"http","local_port":80,"subdomain":"s","custom_domain":null,"remote_port":7}]}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(written(c.message), c.json);
}

TEST(ControlJson, EscapesStringsTheWayTheRelayReadsThem) {
    struct Case {
        std::string value;
        std::string_view json;
    };
    // The row with a zero byte passes its length explicitly, because building a std::string from
    // the bare literal would stop at that byte and give an empty string.
    const Case cases[] = {
        {"a\nb", R"("a\nb")"},
        {"\xC3\xA9", "\"\xC3\xA9\""},
        {"q\"b\\", R"("q\"b\\")"},
        {"\b\t\f\r", R"("\b\t\f\r")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x7f", "\"\x7f\""},
        {"/", R"("/")"},
    };
    for (const auto& c : cases) {
        // Only tunnel_id varies and reason stays empty, so a mismatch can come only from the
        // escaping of the value under test.
        const std::string json = written(ControlMessage{ControlMessage::TunnelClosed{c.value, ""}});
        // The prefix ends at the colon because each expected string in the table brings its own
        // quotes.
        const std::string expected = R"({"type":"TunnelClosed","payload":{"tunnel_id":)" +
                                     std::string(c.json) + R"(,"reason":""}})";
        EXPECT_EQ(json, expected);
    }
}

TEST(ControlJson, DecodesEscapesWhenReading) {
    struct Case {
        std::string_view json_string;
        std::string expected;
    };
    const Case cases[] = {
        {R"("\u00e9\/\"")", "\xC3\xA9/\""},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\u0000x")", std::string("\0x", 2)},
        {R"("\b\f\n\r\t\\")", "\b\f\n\r\t\\"},
        {R"("plain")", "plain"},
    };
    for (const auto& c : cases) {
        // The raw literals keep their backslashes, so it is the JSON reader, not the C++ compiler,
        // that decodes the escapes.
        const std::string text = R"({"type":"TunnelClosed","payload":{"tunnel_id":)" +
                                 std::string(c.json_string) + R"(,"reason":"r"}})";
        auto message = read_control_message(text);
        ASSERT_TRUE(message.ok()) << text << "\n" << message.error().to_string();
        // std::get throws if another variant was read, which also fails the test.
        EXPECT_EQ(std::get<ControlMessage::TunnelClosed>(message.value().value).tunnel_id,
                  c.expected);
    }
}

TEST(ControlJson, WriterRejectsStringsThatAreNotUtf8AndLeavesOutputUntouched) {
    ClientHandshake handshake = example_handshake();
    // The byte 0xFF never occurs in valid UTF-8. It sits in a nested record, behind
    // client_version, client_name and tunnel_id in the output order, so a writer that appended as
    // it went would already have left text behind.
    handshake.tunnels[0].subdomain = "bad\xFF";
    // Starting from a non-empty string reveals both a partial append and a wrongly cleared buffer.
    std::string out = "keep";
    auto result = append_json(out, ControlMessage{handshake});
    ASSERT_FALSE(result.ok());
    // The error names the innermost field only, without the path through tunnels, and has no line
    // or column since no text is being read.
    EXPECT_EQ(result.error().to_string(), "string field `subdomain` is not valid UTF-8");
    EXPECT_EQ(out, "keep");
}

// This input leaves the optionals out altogether; explicit nulls are covered wherever the example
// handshake is written and read back.
TEST(ControlJson, OptionalFieldsMayBeMissingOrNull) {
    auto message = read_control_message(
        R"({"type":"ClientHandshake","payload":{"client_version":"1","client_name":"n","tunnels":[{"tunnel_id":"t","protocol":"http","local_port":65535}]}})");
    ASSERT_TRUE(message.ok()) << message.error().to_string();
    const auto& handshake = std::get<ClientHandshake>(message.value().value);
    EXPECT_FALSE(handshake.auth_token.has_value());
    // at() throws on an empty list, where operator[] would be undefined behaviour if the tunnel
    // had been lost.
    EXPECT_EQ(handshake.tunnels.at(0).local_port, 65535);
    EXPECT_FALSE(handshake.tunnels.at(0).remote_port.has_value());
}

TEST(ControlJson, AcceptsTheFullRangeOfTimestamps) {
    struct Case {
        std::string_view json;
        std::int64_t expected;
    };
    // The limits have to be exact, which rules out a detour through double: INT64_MAX would round
    // to 9223372036854775808. The row with -0 must be accepted as the integer 0, and the last row
    // uses the positional form for both message and payload.
    const Case cases[] = {
        {R"({"type":"Heartbeat","payload":{"timestamp":-5}})", -5},
        {R"({"type":"Heartbeat","payload":{"timestamp":-9223372036854775808}})", INT64_MIN},
        {R"({"type":"Heartbeat","payload":{"timestamp":9223372036854775807}})", INT64_MAX},
        {R"({"type":"Heartbeat","payload":{"timestamp":-0}})", 0},
        {R"(["HeartbeatAck",[7]])", 7},
    };
    for (const auto& c : cases) {
        auto message = read_control_message(c.json);
        ASSERT_TRUE(message.ok()) << c.json << "\n" << message.error().to_string();
        std::visit(
            [&](const auto& v) {
                using V = std::decay_t<decltype(v)>;
                // The lambda is instantiated for each alternative of the variant, and records such
                // as ClientHandshake have no timestamp. if constexpr discards the access for
                // those, where a plain if would not compile.
                if constexpr (std::is_same_v<V, ControlMessage::Heartbeat> ||
                              std::is_same_v<V, ControlMessage::HeartbeatAck>) {
                    EXPECT_EQ(v.timestamp, c.expected) << c.json;
                } else {
                    // Reading the right number into the wrong variant must not pass unnoticed.
                    ADD_FAILURE() << "wrong variant for " << c.json;
                }
            },
            message.value().value);
    }
}

// Each malformed or ill-typed text, with the reader's full error text.
TEST(ControlJson, RejectsBadInputWithPositionedErrors) {
    // Columns count from 1 and depend on the kind of error. A wrong value is reported after its
    // last byte: Bogus with its quotes fills columns 9 to 15, giving 15. A duplicate is reported
    // after its key, before the colon: the second type key fills 21 to 26, giving 26. A missing
    // field is reported at the closing brace, as with column 32 for the empty payload.
    struct Case {
        std::string_view text;
        // Holds the whole text with its position, so rewording a message or moving the point where
        // an error is raised changes rows here.
        std::string_view error;
    };
    // Some rows pin which error wins. With two payloads ahead of the type, the duplicate is
    // reported although the first payload, 1, would also have the wrong type, because payloads are
    // not judged before the type is known. Unknown members are still checked for syntax: the comma
    // in [1,] under x is an error at column 9. A number that is too large for i64 but still an
    // integer is an invalid value, while 1.5 is an invalid type.
    const Case cases[] = {
        // structure of ControlMessage
        {R"({"type":"Heartbeat","payload":{}})", "missing field `timestamp` at line 1 column 32"},
        {R"({"payload":{"timestamp":1}})", "missing field `type` at line 1 column 27"},
        {R"({"type":"Heartbeat"})", "missing field `payload` at line 1 column 20"},
        {R"({"type":"Bogus","payload":{}})",
         "unknown variant `Bogus`, expected one of `ClientHandshake`, `ServerHandshakeResponse`, "
         "`TunnelClosed`, `Heartbeat`, `HeartbeatAck` at line 1 column 15"},
        {R"({"type":"heartbeat","payload":{"timestamp":1}})",
         "unknown variant `heartbeat`, expected one of `ClientHandshake`, "
         "`ServerHandshakeResponse`, `TunnelClosed`, `Heartbeat`, `HeartbeatAck` at line 1 "
         "column 19"},
        {R"({"payload":{"timestamp":1},"type":"Nope"})",
         "unknown variant `Nope`, expected one of `ClientHandshake`, `ServerHandshakeResponse`, "
         "`TunnelClosed`, `Heartbeat`, `HeartbeatAck` at line 1 column 40"},
        {R"({"type":"Heartbeat","type":"Heartbeat","payload":{"timestamp":1}})",
         "duplicate field `type` at line 1 column 26"},
        {R"({"type":"Heartbeat","payload":{"timestamp":1},"payload":{"timestamp":2}})",
         "duplicate field `payload` at line 1 column 55"},
        {R"({"payload":1,"payload":2,"type":"Heartbeat"})",
         "duplicate field `payload` at line 1 column 22"},
        {R"({"type":"Heartbeat","payload":{"timestamp":1,"timestamp":2}})",
         "duplicate field `timestamp` at line 1 column 56"},
        {R"({"type":5,"payload":{}})",
         "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
        {R"({"type":"Heartbeat","payload":"x"})",
         "invalid type: string \"x\", expected struct variant ControlMessage::Heartbeat at line 1 "
         "column 33"},
        {R"(null)",
         "invalid type: null, expected adjacently tagged enum ControlMessage at line 1 "
         "column 4"},
        {R"("Heartbeat")",
         "invalid type: string \"Heartbeat\", expected adjacently tagged enum ControlMessage at "
         "line 1 column 11"},
        // positional forms
        {R"([])",
         "invalid length 0, expected adjacently tagged enum ControlMessage at line 1 "
         "column 2"},
        {R"(["Heartbeat"])",
         "invalid length 1, expected adjacently tagged enum ControlMessage at line 1 column 13"},
        {R"(["Heartbeat",[1],2])",
         "invalid length 3, expected adjacently tagged enum ControlMessage at line 1 column 19"},
        {R"(["Heartbeat",[]])",
         "invalid length 0, expected struct variant ControlMessage::Heartbeat with 1 elements at "
         "line 1 column 15"},
        {R"(["ClientHandshake",["1","n",null]])",
         "invalid length 3, expected struct ClientHandshake with 4 elements at line 1 column 33"},
        {R"(["ClientHandshake",["1","n",null,[],5]])",
         "invalid length 5, expected struct ClientHandshake with 4 elements at line 1 column 38"},
        {R"(["ClientHandshake",["1","n",null,[["t","tcp",1,null,null]]]])",
         "invalid length 5, expected struct TunnelRegistrationRequest with 6 elements at line 1 "
         "column 57"},
        {R"(["ServerHandshakeResponse",[true,"c","v",null]])",
         "invalid length 4, expected struct ServerHandshakeResponse with 5 elements at line 1 "
         "column 46"},
        {R"(["ServerHandshakeResponse",[true,"c","v",null,[["t","tcp",null,null,"u",null]]]])",
         "invalid length 6, expected struct TunnelRegistrationResponse with 7 elements at line 1 "
         "column 77"},
        // field types and ranges
        {R"({"type":"Heartbeat","payload":{"timestamp":"5"}})",
         "invalid type: string \"5\", expected i64 at line 1 column 46"},
        {R"({"type":"Heartbeat","payload":{"timestamp":1.5}})",
         "invalid type: floating point `1.5`, expected i64 at line 1 column 46"},
        {R"({"type":"Heartbeat","payload":{"timestamp":9223372036854775808}})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 62"},
        {R"({"type":"Heartbeat","payload":{"timestamp":null}})",
         "invalid type: null, expected i64 at line 1 column 47"},
        {R"({"type":"ServerHandshakeResponse","payload":{"success":"true"}})",
         "invalid type: string \"true\", expected a boolean at line 1 column 61"},
        {R"({"type":"ServerHandshakeResponse","payload":{"client_id":"c","server_version":"v","tunnels":[]}})",
         "missing field `success` at line 1 column 95"},
        {R"({"type":"ServerHandshakeResponse","payload":{"tunnels":{}}})",
         "invalid type: map, expected a sequence at line 1 column 56"},
        {R"({"type":"TunnelClosed","payload":{"tunnel_id":5,"reason":""}})",
         "invalid type: integer `5`, expected a string at line 1 column 47"},
        {R"({"type":"TunnelClosed","payload":{"tunnel_id":true,"reason":""}})",
         "invalid type: boolean `true`, expected a string at line 1 column 50"},
        {R"({"type":"TunnelClosed","payload":{"tunnel_id":[],"reason":""}})",
         "invalid type: sequence, expected a string at line 1 column 47"},
        // JSON syntax
        {"", "EOF while parsing a value at line 1 column 0"},
        {" \n ", "EOF while parsing a value at line 2 column 1"},
        {R"({"type":"Heartbeat","payload":{"timestamp":1}} x)",
         "trailing characters at line 1 column 48"},
        {R"({"type":"Heartbeat","payload":{"timestamp":1}}{})",
         "trailing characters at line 1 column 47"},
        {R"({"type":"Heartbeat","payload":{"timestamp":1},})",
         "trailing comma at line 1 column 47"},
        {R"({"x":[1,],"type":"Heartbeat"})", "trailing comma at line 1 column 9"},
        {R"({"type" "Heartbeat"})", "expected `:` at line 1 column 9"},
        {R"({type:1})", "key must be a string at line 1 column 2"},
        {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        {R"({"a":[1 2]})", "expected `,` or `]` at line 1 column 9"},
        {R"({"a":x})", "expected value at line 1 column 6"},
        {R"({"a":tru})", "expected ident at line 1 column 9"},
        {R"({"a":01})", "invalid number at line 1 column 7"},
        {R"({"a":-})", "invalid number at line 1 column 7"},
        {R"({"a":1.})", "invalid number at line 1 column 8"},
        {R"({"a":1e})", "invalid number at line 1 column 8"},
        {R"({"a":1e400})", "number out of range at line 1 column 10"},
        {R"({"a":"\q"})", "invalid escape at line 1 column 8"},
        {R"({"a":"\u12G4"})", "invalid escape at line 1 column 11"},
        {R"({"a":"\ud800"})", "unexpected end of hex escape at line 1 column 13"},
        {R"({"a":"\ud800\u0041"})", "lone leading surrogate in hex escape at line 1 column 18"},
        {R"({"a":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 12"},
        {"{\"a\":\"x\ty\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
        {"{\"a\":\"\xFF\"}", "invalid unicode code point at line 1 column 7"},
        {"{\"a\":\"\xC0\xAF\"}", "invalid unicode code point at line 1 column 7"},
        {"{\"a\":\"\xED\xA0\x80\"}", "invalid unicode code point at line 1 column 7"},
        {"{\"a\":1,\n\"type\":\"X\"}",
         "unknown variant `X`, expected one of `ClientHandshake`, `ServerHandshakeResponse`, "
         "`TunnelClosed`, `Heartbeat`, `HeartbeatAck` at line 2 column 10"},
    };
    // Input that is wrongly accepted yields an empty string, which matches no row, so acceptance
    // is caught by the same comparison.
    for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.error) << c.text;
}

TEST(ControlJson, RejectsBadStreamOpenPayloads) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    // Protocol names are case-sensitive, so HTTP is refused where http is read. In array form the
    // surplus element is counted before the error is made: four elements give length 4 at the
    // closing bracket, column 23. The last row shows that the payload must fill the whole text.
    const Case cases[] = {
        {R"({"tunnel_id":"t","client_ip":"1.2.3.4","protocol":"HTTP"})",
         "unknown variant `HTTP`, expected `http` or `tcp` at line 1 column 56"},
        {R"({"tunnel_id":"t","client_ip":"1.2.3.4","protocol":1})",
         "invalid type: integer `1`, expected enum TunnelProtocol at line 1 column 51"},
        {R"({"tunnel_id":"t","protocol":"tcp"})", "missing field `client_ip` at line 1 column 34"},
        {R"(["t","1.2.3.4"])",
         "invalid length 2, expected struct StreamOpenPayload with 3 elements at line 1 column 15"},
        {R"(["t","1.2.3.4","tcp",1])",
         "invalid length 4, expected struct StreamOpenPayload with 3 elements at line 1 column 23"},
        {R"({"tunnel_id":"t","client_ip":"i","protocol":"tcp"}x)",
         "trailing characters at line 1 column 51"},
    };
    for (const auto& c : cases) {
        auto payload = read_stream_open_payload(c.text);
        // Checked first because the next line needs an error to exist.
        ASSERT_FALSE(payload.ok()) << c.text;
        EXPECT_EQ(payload.error().to_string(), c.error) << c.text;
    }
}

TEST(ControlJson, ReadsStreamOpenPayloadInBothForms) {
    // The three texts below reach this value in declared order, in another order with an unknown
    // member, and by position.
    const StreamOpenPayload expected{"tun-1", "203.0.113.9", TunnelProtocol::Http};
    for (const std::string_view text :
         {R"({"tunnel_id":"tun-1","client_ip":"203.0.113.9","protocol":"http"})",
          R"({"protocol":"http","x":null,"client_ip":"203.0.113.9","tunnel_id":"tun-1"})",
          R"(["tun-1","203.0.113.9","http"])"}) {
        auto payload = read_stream_open_payload(text);
        ASSERT_TRUE(payload.ok()) << text << "\n" << payload.error().to_string();
        EXPECT_EQ(payload.value(), expected);
    }
    // Whatever form was read, writing gives the object form with members in declared order.
    EXPECT_EQ(to_json(expected).value(),
              R"({"tunnel_id":"tun-1","client_ip":"203.0.113.9","protocol":"http"})");
}

TEST(ControlJson, PortsAreIntegersWithinSixteenBits) {
    struct Case {
        // Raw JSON text pasted in without quotes, so a row can also supply a string, null or a
        // fraction.
        std::string_view port;
        std::string_view error;  // empty: accepted
    };
    // Integers outside 0 to 65535 are invalid values, while anything not held as an integer is an
    // invalid type, even when whole: 80.0 is refused, and 1e2 is reported as 100.0 because the
    // parsed number is printed, not the source text. The last row is 2 to the power 64, one past
    // the largest 64-bit unsigned integer, so it is held as a double and falls in the second
    // group.
    const Case cases[] = {
        {"0", ""},
        {"65535", ""},
        {"65536", "invalid value: integer `65536`, expected u16"},
        {"70000", "invalid value: integer `70000`, expected u16"},
        {"-1", "invalid value: integer `-1`, expected u16"},
        {"80.0", "invalid type: floating point `80.0`, expected u16"},
        {"1e2", "invalid type: floating point `100.0`, expected u16"},
        {"\"80\"", "invalid type: string \"80\", expected u16"},
        {"null", "invalid type: null, expected u16"},
        {"18446744073709551616",
         "invalid type: floating point `1.8446744073709552e+19`, expected u16"},
    };
    for (const auto& c : cases) {
        // local_port is the last member, so the port is followed only by the closing brackets.
        const std::string text =
            R"({"type":"ClientHandshake","payload":{"client_version":"1","client_name":"n","tunnels":[{"tunnel_id":"t","protocol":"http","local_port":)" +
            std::string(c.port) + "}]}}";
        auto message = read_control_message(text);
        if (c.error.empty()) {
            EXPECT_TRUE(message.ok()) << c.port;
        } else {
            ASSERT_FALSE(message.ok()) << c.port;
            // Compares the message without its position, since the column shifts with the length
            // of the port text.
            EXPECT_EQ(message.error().message, c.error) << c.port;
        }
    }
}

TEST(ControlJson, NestingDepthIsBounded) {
    // The nesting sits in an unknown member placed first, so it is met while skipping a value. The
    // rest is a valid heartbeat, leaving depth as the only possible cause of failure.
    const auto nested = [](std::size_t depth) {
        return R"({"x":)" + std::string(depth, '[') + std::string(depth, ']') +
               R"(,"type":"Heartbeat","payload":{"timestamp":1}})";
    };
    // The enclosing object takes one of the 128 levels allowed by max_depth, which leaves exactly
    // 127 for the arrays.
    EXPECT_EQ(read_error(nested(127)), "");
    const std::string too_deep = read_error(nested(128));
    // The text before the brackets is 5 bytes long, so the 128th bracket, the first beyond the
    // limit, is at column 5 + 128 = 133.
    EXPECT_EQ(too_deep, "recursion limit exceeded at line 1 column 133");
    // Far beyond the limit: an error, not a stack overflow.
    EXPECT_NE(read_error(nested(100000)).find("recursion limit exceeded"), std::string::npos);
}

// Every strict prefix of a valid message is incomplete JSON and must fail
// cleanly with a positioned error.
TEST(ControlJson, EveryTruncationFailsCleanly) {
    const std::string texts[] = {
        std::string(handshake_json),
        std::string(answer_json),
        R"({"payload":{"timestamp":-12},"type":"HeartbeatAck"})",
        R"(["TunnelClosed",{"tunnel_id":"t\u00e9\ud83d\ude00","reason":"\n"}])",
        "{\"type\":\"TunnelClosed\",\"payload\":{\"tunnel_id\":\"\xC3\xA9\xF0\x9F\x98\x80\","
        "\"reason\":\"x\"}}",
    };
    for (const auto& text : texts) {
        // Confirms that the full text is valid, so the failures below come from the cut and not
        // from a mistake in the sample.
        ASSERT_EQ(read_error(text), "") << text;
        // Starts at 0 to include empty input and stops one short of the full length, which is the
        // valid text.
        for (std::size_t length = 0; length < text.size(); ++length) {
            auto message = read_control_message(std::string_view(text).substr(0, length));
            ASSERT_FALSE(message.ok()) << text.substr(0, length);
            // The samples hold no raw line break; the \n in one of them is a two-character escape,
            // so the line stays 1.
            EXPECT_EQ(message.error().line, 1u);
            // An error may not point past the bytes supplied. For the empty prefix this forces
            // column 0.
            EXPECT_LE(message.error().column, length);
        }
    }
}

}  // namespace
}  // namespace varnolink
