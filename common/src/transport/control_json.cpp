/*
 * Writes and reads the relay's structured messages as JSON, driven by each record's RecordFields
 * member list. Writing recurses between write_value and write_record and appends to the caller's
 * string; append_or_restore cuts a partial result off again. Reading recurses between read_value
 * and the two record readers, all moving one JsonReader forward, and takes a record either as an
 * object or as an array in member order. A control message adds a type tag that must be known
 * before its payload can be read, so a payload that comes first is skipped and read later by a
 * second reader. The first error stops the work and is handed up.
 */
#include "transport/control_json.hpp"

#include <array>
#include <charconv>

#include <fmt/format.h>
#include <boost/mp11/algorithm.hpp>

#include "support/json_string.hpp"
#include "support/utf8.hpp"
#include "transport/json_reader.hpp"
#include "transport/record_fields.hpp"

namespace varnolink {

namespace {

// What a record is called in reader errors: the three ControlMessage variants
// with their own fields are struct variants, the rest plain structs.
template <class T>
std::string expecting_record() {
    if constexpr (std::is_same_v<T, ControlMessage::TunnelClosed> ||
                  std::is_same_v<T, ControlMessage::Heartbeat> ||
                  std::is_same_v<T, ControlMessage::HeartbeatAck>) {
        return fmt::format("struct variant ControlMessage::{}", T::type_name);
    } else {
        return fmt::format("struct {}", T::type_name);
    }
}

// Serves both as the expected type when the top-level value is neither object nor array and as the
// text of a wrong array length.
constexpr std::string_view control_message_expecting = "adjacently tagged enum ControlMessage";
// The position of a name here is the variant index that read_payload switches on. The order must
// therefore match the alternatives of ControlMessage::value, or a payload would be read as the
// wrong record.
constexpr std::array<std::string_view, 5> control_variant_names = {
    "ClientHandshake", "ServerHandshakeResponse", "TunnelClosed", "Heartbeat", "HeartbeatAck"};

// ---- writing ----

template <class T>
Result<Ok, JsonError> write_value(std::string& out, const T& value, std::string_view field);

// mp_for_each cannot be left early, so a failure is kept in `result` and the calls for the
// remaining members return at once. What was written before the failure stays in `out`;
// append_or_restore, around the outermost call, removes it. A Heartbeat with timestamp 5 becomes
// {"timestamp":5}.
template <class T>
Result<Ok, JsonError> write_record(std::string& out, const T& record) {
    out += '{';
    Result<Ok, JsonError> result = Ok{};
    bool first = true;
    boost::mp11::mp_for_each<RecordFields<T>>([&](auto member) {
        if (!result) return;
        if (!first) out += ',';
        first = false;
        out += '"';
        // Names are written without escaping, so a declared member name must not contain a quote
        // or a backslash.
        out += member.name;
        out += "\":";
        result = write_value(out, record.*member.pointer, member.name);
    });
    if (!result) return result;
    out += '}';
    return Ok{};
}

// The branch is chosen at compile time from the static type. The bool test has to stand before the
// integer test, because bool also counts as integral. A type that matches no branch is taken to be
// a nested record. `field` is used for the error text only.
template <class T>
Result<Ok, JsonError> write_value(std::string& out, const T& value, std::string_view field) {
    if constexpr (std::is_same_v<T, std::string>) {
        // The relay reads JSON as UTF-8; bytes that are not would make the
        // whole message unreadable on its side.
        if (!is_valid_utf8(value)) {
            return JsonError{fmt::format("string field `{}` is not valid UTF-8", field)};
        }
        append_json_string(out, value);
    } else if constexpr (std::is_same_v<T, bool>) {
        out += value ? "true" : "false";
    } else if constexpr (std::is_integral_v<T>) {
        // The longest 64-bit value, -9223372036854775808, takes 20 characters, so to_chars cannot
        // run out of room and its error code needs no check.
        std::array<char, 24> digits;
        const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
        out.append(digits.data(), end);
    } else if constexpr (std::is_same_v<T, TunnelProtocol>) {
        out += '"';
        out += json_name(value);
        out += '"';
    } else if constexpr (is_optional<T>::value) {
        if (!value) {
            out += "null";
        } else {
            // The contained value is written bare, with no wrapper, so a reader tells absent from
            // present by null alone.
            return write_value(out, *value, field);
        }
    } else if constexpr (is_vector<T>::value) {
        out += '[';
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i != 0) out += ',';
            // Elements are passed the list's own field name, so a bad string inside a list is
            // reported under that name, without its position.
            if (auto r = write_value(out, value[i], field); !r) return r;
        }
        out += ']';
    } else {
        return write_record(out, value);
    }
    return Ok{};
}

// Leaves `out` as it was when writing fails.
template <class F>
Result<Ok, JsonError> append_or_restore(std::string& out, F&& write) {
    // The writers only append, so cutting back to the old length undoes a partial write and keeps
    // whatever the caller already had in the string.
    const std::size_t original_size = out.size();
    auto result = write();
    if (!result) out.resize(original_size);
    return result;
}

// ---- reading ----

template <class T>
Result<Ok, JsonError> read_value(JsonReader& reader, T& out);

// Members may arrive in any order. `seen` has one slot per declared member and is used twice: to
// refuse a repeated key while reading, and to find missing members afterwards. Values go straight
// into `out`, so it may be partly filled when an error is returned.
template <class T>
Result<Ok, JsonError> read_record_object(JsonReader& reader, T& out) {
    if (auto r = reader.begin_object(); !r) return r;
    constexpr std::size_t field_count = boost::mp11::mp_size<RecordFields<T>>::value;
    std::array<bool, field_count> seen{};
    bool first = true;
    while (true) {
        auto key = reader.next_key(first);
        if (!key) return std::move(key).error();
        // A successful result without a key means that the object has ended.
        if (!key.value()) break;
        const std::string_view name = *key.value();
        bool matched = false;
        Result<Ok, JsonError> result = Ok{};
        std::size_t index = 0;
        boost::mp11::mp_for_each<RecordFields<T>>([&](auto member) {
            // The index advances for members that do not match too, so `i` is always the member's
            // position in the declared list and picks the right slot in `seen`.
            const std::size_t i = index++;
            if (matched || name != member.name) return;
            matched = true;
            if (seen[i]) {
                // The repeated key is refused before its value is read, so the first value is not
                // overwritten.
                result = reader.error_after_key(fmt::format("duplicate field `{}`", member.name));
                return;
            }
            seen[i] = true;
            result = read_value(reader, out.*member.pointer);
        });
        if (!result) return result;
        if (!matched) {
            // Members this reader does not know are skipped, whatever they hold.
            if (auto r = reader.skip_value(); !r) return r;
        }
    }
    // Missing optional members stay absent; a missing required one fails.
    Result<Ok, JsonError> result = Ok{};
    std::size_t index = 0;
    boost::mp11::mp_for_each<RecordFields<T>>([&](auto member) {
        const std::size_t i = index++;
        using Field = std::remove_cvref_t<decltype(out.*member.pointer)>;
        // A key given as null was seen and does not count as missing. Once an error is set the
        // other members are passed over, so the first missing member in declared order is the one
        // reported.
        if (!result || seen[i] || is_optional<Field>::value) return;
        result = reader.error_here(fmt::format("missing field `{}`", member.name));
    });
    return result;
}

// Counts the elements left in an array whose closing bracket is not yet read.
Result<std::size_t, JsonError> count_remaining_elements(JsonReader& reader, bool& first) {
    // The elements are skipped rather than stored, since callers need just their number for a
    // length error.
    std::size_t count = 0;
    while (true) {
        auto more = reader.next_element(first);
        if (!more) return std::move(more).error();
        if (!more.value()) return count;
        if (auto r = reader.skip_value(); !r) return std::move(r).error();
        ++count;
    }
}

// Elements are matched to members by position, so unlike in the object form even an optional
// member needs its element, if only null. For a record of two members, an array of one element
// reports invalid length 1, and an array of three reports 2 + 1 = 3.
template <class T>
Result<Ok, JsonError> read_record_array(JsonReader& reader, T& out) {
    constexpr std::size_t field_count = boost::mp11::mp_size<RecordFields<T>>::value;
    const auto invalid_length = [&](std::size_t found) {
        return reader.error_here(fmt::format("invalid length {}, expected {} with {} elements",
                                             found, expecting_record<T>(), field_count));
    };
    if (auto r = reader.begin_array(); !r) return r;
    bool first = true;
    Result<Ok, JsonError> result = Ok{};
    std::size_t index = 0;
    boost::mp11::mp_for_each<RecordFields<T>>([&](auto member) {
        if (!result) return;
        // The index moves only while reading succeeds, so here it equals the number of elements
        // read so far, which is the length to report if the array ends now.
        const std::size_t i = index++;
        auto more = reader.next_element(first);
        if (!more) {
            result = std::move(more).error();
        } else if (!more.value()) {
            result = invalid_length(i);
        } else {
            result = read_value(reader, out.*member.pointer);
        }
    });
    if (!result) return result;
    // For an array of the right length this call is what reads its end. For a longer one it runs
    // through the surplus, so that the error can give the full length.
    auto extra = count_remaining_elements(reader, first);
    if (!extra) return std::move(extra).error();
    if (extra.value() != 0) return invalid_length(field_count + extra.value());
    return Ok{};
}

// A float is an invalid type, while an integer outside the range of T is an invalid value. For
// u16, 65535 is accepted, 65536 is an invalid value and 1.5 is an invalid type. `out` is assigned
// only on success.
template <class T>
Result<Ok, JsonError> read_unsigned(JsonReader& reader, T& out, std::string_view type_name) {
    if (reader.peek() != JsonReader::Token::Number) return reader.invalid_type(type_name);
    auto number = reader.read_number();
    if (!number) return std::move(number).error();
    const JsonNumber& n = number.value();
    if (n.kind == JsonNumber::Kind::Float) {
        return reader.error_here(
            fmt::format("invalid type: {}, expected {}", n.describe(), type_name));
    }
    // The kind is tested first because a number of the signed kind is refused whatever it holds;
    // unsigned_value is compared only for the unsigned kind. This check is what makes the
    // narrowing cast below lossless.
    if (n.kind == JsonNumber::Kind::Signed || n.unsigned_value > std::numeric_limits<T>::max()) {
        return reader.error_here(
            fmt::format("invalid value: {}, expected {}", n.describe(), type_name));
    }
    out = static_cast<T>(n.unsigned_value);
    return Ok{};
}

// An i64 can arrive as either integer kind, so both are accepted. One of the unsigned kind must
// also fit: 9223372036854775807 passes, and 9223372036854775808 is reported as an invalid value.
Result<Ok, JsonError> read_signed(JsonReader& reader, std::int64_t& out) {
    if (reader.peek() != JsonReader::Token::Number) return reader.invalid_type("i64");
    auto number = reader.read_number();
    if (!number) return std::move(number).error();
    const JsonNumber& n = number.value();
    switch (n.kind) {
        case JsonNumber::Kind::Signed: out = n.signed_value; return Ok{};
        case JsonNumber::Kind::Unsigned:
            if (n.unsigned_value <= static_cast<std::uint64_t>(INT64_MAX)) {
                out = static_cast<std::int64_t>(n.unsigned_value);
                return Ok{};
            }
            return reader.error_here(fmt::format("invalid value: {}, expected i64", n.describe()));
        case JsonNumber::Kind::Float: break;
    }
    // Only the float kind gets here, as both integer kinds return inside the switch.
    return reader.error_here(fmt::format("invalid type: {}, expected i64", n.describe()));
}

// Each branch peeks at the token before reading, so a value of the wrong type gives an error that
// names what was expected. Among integers only uint16_t and int64_t have a branch. Any other would
// fall into the record branch and fail to compile for want of a type_name, so a new field type
// needs its own branch here.
template <class T>
Result<Ok, JsonError> read_value(JsonReader& reader, T& out) {
    using Token = JsonReader::Token;
    if constexpr (std::is_same_v<T, std::string>) {
        if (reader.peek() != Token::String) return reader.invalid_type("a string");
        auto s = reader.read_string();
        if (!s) return std::move(s).error();
        out.assign(s.value());
        return Ok{};
    } else if constexpr (std::is_same_v<T, bool>) {
        if (reader.peek() != Token::True && reader.peek() != Token::False) {
            return reader.invalid_type("a boolean");
        }
        auto b = reader.read_bool();
        if (!b) return std::move(b).error();
        out = b.value();
        return Ok{};
    } else if constexpr (std::is_same_v<T, std::uint16_t>) {
        return read_unsigned(reader, out, "u16");
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return read_signed(reader, out);
    } else if constexpr (std::is_same_v<T, TunnelProtocol>) {
        if (reader.peek() != Token::String) return reader.invalid_type("enum TunnelProtocol");
        auto s = reader.read_string();
        if (!s) return std::move(s).error();
        const auto protocol = tunnel_protocol_from_json(s.value());
        if (!protocol) {
            return reader.error_here(
                fmt::format("unknown variant `{}`, expected `http` or `tcp`", s.value()));
        }
        out = *protocol;
        return Ok{};
    } else if constexpr (is_optional<T>::value) {
        if (reader.peek() == Token::Null) {
            // An explicit null clears the member, and the null itself must still be consumed so
            // that the reader can go on to the next one.
            out.reset();
            return reader.read_null();
        }
        // The value is created first and filled in place. If reading it fails, the optional is
        // left holding a partly read value, which is harmless only as long as callers drop the
        // record on error.
        return read_value(reader, out.emplace());
    } else if constexpr (is_vector<T>::value) {
        if (reader.peek() != Token::Array) return reader.invalid_type("a sequence");
        if (auto r = reader.begin_array(); !r) return r;
        out.clear();
        bool first = true;
        while (true) {
            auto more = reader.next_element(first);
            if (!more) return std::move(more).error();
            if (!more.value()) return Ok{};
            // The element is appended before it is read, so a failed read leaves an unfinished
            // last element in the list.
            if (auto r = read_value(reader, out.emplace_back()); !r) return r;
        }
    } else {
        // Nested records pass through here as well, so objects and arrays may be mixed freely
        // within one message.
        switch (reader.peek()) {
            case Token::Object: return read_record_object(reader, out);
            case Token::Array: return read_record_array(reader, out);
            default: return reader.invalid_type(expecting_record<T>());
        }
    }
}

// Reads the payload of the variant at `index` into `message`.
Result<Ok, JsonError> read_payload(JsonReader& reader, std::size_t index, ControlMessage& message) {
    // emplace needs its index at compile time, hence one case per alternative. The index comes
    // from control_variant_names and lies between 0 and 4, so the default case stands for 4. A new
    // variant needs a case here and a name in that list.
    switch (index) {
        case 0: return read_value(reader, message.value.emplace<0>());
        case 1: return read_value(reader, message.value.emplace<1>());
        case 2: return read_value(reader, message.value.emplace<2>());
        case 3: return read_value(reader, message.value.emplace<3>());
        default: return read_value(reader, message.value.emplace<4>());
    }
}

// The variant index named by the next value, which must be a string.
Result<std::size_t, JsonError> read_variant_tag(JsonReader& reader) {
    if (reader.peek() != JsonReader::Token::String) {
        return reader.invalid_type("variant identifier");
    }
    auto name = reader.read_string();
    if (!name) return std::move(name).error();
    for (std::size_t i = 0; i < control_variant_names.size(); ++i) {
        // The match is exact, including upper and lower case.
        if (name.value() == control_variant_names[i]) return i;
    }
    return reader.error_here(fmt::format(
        "unknown variant `{}`, expected one of `ClientHandshake`, `ServerHandshakeResponse`, "
        "`TunnelClosed`, `Heartbeat`, `HeartbeatAck`",
        name.value()));
}

// Accepts type and payload in either order and ignores other keys. With
// {"payload":{"timestamp":5},"type":"Heartbeat"} the payload is skipped and its offset, 11, is
// kept. The type then gives variant 3, and after the closing brace a second reader starts at 11
// and fills the Heartbeat.
Result<Ok, JsonError> read_control_object(JsonReader& reader, std::string_view text,
                                          ControlMessage& message) {
    if (auto r = reader.begin_object(); !r) return r;
    std::optional<std::size_t> variant;
    bool payload_seen = false;
    // A payload that came before the type: where it starts, read once the type is known.
    std::optional<std::size_t> held_payload;
    // Taken inside the outer object, so that a held payload is later read at the nesting depth it
    // has in the text.
    const std::size_t payload_depth = reader.depth();
    bool first = true;
    while (true) {
        auto key = reader.next_key(first);
        if (!key) return std::move(key).error();
        if (!key.value()) break;
        const std::string_view name = *key.value();
        if (name == "type") {
            if (variant) return reader.error_after_key("duplicate field `type`");
            auto tag = read_variant_tag(reader);
            if (!tag) return std::move(tag).error();
            variant = tag.value();
        } else if (name == "payload") {
            if (payload_seen) return reader.error_after_key("duplicate field `payload`");
            payload_seen = true;
            if (variant) {
                if (auto r = read_payload(reader, *variant, message); !r) return r;
            } else {
                reader.peek();  // skip whitespace so the offset is the value's start
                held_payload = reader.offset();
                // Skipping moves the reader past the payload, so the offset has to be saved before
                // this.
                if (auto r = reader.skip_value(); !r) return r;
            }
        } else {
            if (auto r = reader.skip_value(); !r) return r;
        }
    }
    // Both checks wait until the object has ended, since either key may come last. The type is
    // tested first, so an empty object reports the missing type.
    if (!variant) return reader.error_here("missing field `type`");
    if (!payload_seen) return reader.error_here("missing field `payload`");
    if (held_payload) {
        // The second reader gets the whole text and an offset rather than a cut-out piece, so its
        // positions still count from the start of the message. The main reader stays just past the
        // object, where the caller's finish() has to begin.
        JsonReader payload_reader(text, *held_payload, payload_depth);
        return read_payload(payload_reader, *variant, message);
    }
    return Ok{};
}

// The array form is the tag followed by the payload, as in ["Heartbeat",{"timestamp":5}]. The
// order is fixed, so no payload ever has to be held back. An array of three elements reports
// invalid length 2 + 1 = 3.
Result<Ok, JsonError> read_control_array(JsonReader& reader, ControlMessage& message) {
    const auto invalid_length = [&](std::size_t found) {
        return reader.error_here(
            fmt::format("invalid length {}, expected {}", found, control_message_expecting));
    };
    if (auto r = reader.begin_array(); !r) return r;
    bool first = true;
    auto more = reader.next_element(first);
    if (!more) return std::move(more).error();
    if (!more.value()) return invalid_length(0);
    auto tag = read_variant_tag(reader);
    if (!tag) return std::move(tag).error();
    more = reader.next_element(first);
    if (!more) return std::move(more).error();
    if (!more.value()) return invalid_length(1);
    if (auto r = read_payload(reader, tag.value(), message); !r) return r;
    auto extra = count_remaining_elements(reader, first);
    if (!extra) return std::move(extra).error();
    if (extra.value() != 0) return invalid_length(2 + extra.value());
    return Ok{};
}

}  // namespace

// The envelope is written inside the restoring wrapper too, so a bad string deep in the payload
// also removes the opening that precedes it. A Heartbeat with timestamp 5 gives
// {"type":"Heartbeat","payload":{"timestamp":5}}.
Result<Ok, JsonError> append_json(std::string& out, const ControlMessage& message) {
    return append_or_restore(out, [&]() -> Result<Ok, JsonError> {
        out += "{\"type\":\"";
        out += message.variant_name();
        out += "\",\"payload\":";
        auto result =
            std::visit([&out](const auto& v) { return write_record(out, v); }, message.value);
        if (!result) return result;
        out += '}';
        return Ok{};
    });
}

Result<Ok, JsonError> append_json(std::string& out, const StreamOpenPayload& payload) {
    return append_or_restore(out, [&] { return write_record(out, payload); });
}

Result<std::string, JsonError> to_json(const ControlMessage& message) {
    std::string out;
    // A starting capacity that spares short messages repeated growth; longer ones still fit.
    out.reserve(128);
    if (auto r = append_json(out, message); !r) return std::move(r).error();
    return out;
}

Result<std::string, JsonError> to_json(const StreamOpenPayload& payload) {
    std::string out;
    if (auto r = append_json(out, payload); !r) return std::move(r).error();
    return out;
}

// The message starts out holding its first alternative, which read_payload replaces once the tag
// is known. It is returned only if both the value and the check of the text after it succeed.
Result<ControlMessage, JsonError> read_control_message(std::string_view text) {
    JsonReader reader(text);
    ControlMessage message;
    Result<Ok, JsonError> result = Ok{};
    switch (reader.peek()) {
        case JsonReader::Token::Object: result = read_control_object(reader, text, message); break;
        case JsonReader::Token::Array: result = read_control_array(reader, message); break;
        default: result = reader.invalid_type(control_message_expecting); break;
    }
    if (!result) return std::move(result).error();
    // Without this check, text following a complete message would go unnoticed.
    if (auto r = reader.finish(); !r) return std::move(r).error();
    return message;
}

Result<StreamOpenPayload, JsonError> read_stream_open_payload(std::string_view text) {
    JsonReader reader(text);
    StreamOpenPayload payload;
    // Goes through the general record branch, so the payload may be an object or an array in
    // member order.
    if (auto r = read_value(reader, payload); !r) return std::move(r).error();
    if (auto r = reader.finish(); !r) return std::move(r).error();
    return payload;
}

}  // namespace varnolink
