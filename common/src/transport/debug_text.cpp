/*
 * Renders records and control messages as diagnostic text, walking their RecordFields lists.
 * append_fields writes a record's name and hands each member to append_debug, which picks the form
 * by static type and returns to append_fields for nested records. Strings that are not valid UTF-8
 * do not cause a failure: their bad bytes are shown as escapes.
 */
#include "transport/debug_text.hpp"

#include <fmt/format.h>
#include <boost/mp11/algorithm.hpp>

#include "support/utf8.hpp"
#include "transport/record_fields.hpp"

namespace varnolink {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// `seq` must be one complete, well-formed UTF-8 sequence, as nothing is checked here. The lead
// byte gives its low bits and each later byte gives six. For the bytes C3 A9, 0x03 << 6 is 0xC0,
// and with 0x29 that makes 0xE9.
std::uint32_t decode_code_point(std::string_view seq) {
    const auto b = [&](std::size_t k) {
        // The step through unsigned char matters where char is signed: a byte of 0x80 or above
        // would otherwise turn into a huge number.
        return static_cast<std::uint32_t>(static_cast<unsigned char>(seq[k]));
    };
    switch (seq.size()) {
        case 1: return b(0);
        case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        default:
            return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) |
                   (b(3) & 0x3F);
    }
}

template <class T>
void append_debug(std::string& out, const T& value);

// A record without members is shown as its bare name, with no braces.
template <class T>
void append_fields(std::string& out, const T& record) {
    out += T::type_name;
    if constexpr (boost::mp11::mp_size<RecordFields<T>>::value > 0) {
        out += " { ";
        bool first = true;
        boost::mp11::mp_for_each<RecordFields<T>>([&](auto member) {
            if (!first) out += ", ";
            first = false;
            out += member.name;
            out += ": ";
            append_debug(out, record.*member.pointer);
        });
        out += " }";
    }
}

// Optionals and lists call this function again for what they hold, so wrappers nest: an optional
// holding 8080 prints as Some(8080).
template <class T>
void append_debug(std::string& out, const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        append_debug_string(out, value);
    } else if constexpr (std::is_same_v<T, bool>) {
        out += value ? "true" : "false";
    } else if constexpr (std::is_integral_v<T>) {
        fmt::format_to(std::back_inserter(out), "{}", value);
    } else if constexpr (std::is_same_v<T, TunnelProtocol>) {
        out += variant_name(value);
    } else if constexpr (is_optional<T>::value) {
        if (!value) {
            out += "None";
        } else {
            out += "Some(";
            append_debug(out, *value);
            out += ')';
        }
    } else if constexpr (is_vector<T>::value) {
        out += '[';
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i != 0) out += ", ";
            append_debug(out, value[i]);
        }
        out += ']';
    } else {
        append_fields(out, value);
    }
}

}  // namespace

// Walks the text one UTF-8 sequence at a time, so that a multi-byte character is kept whole or
// escaped as one code point.
void append_debug_string(std::string& out, std::string_view text) {
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Sequence sequence = next_utf8_sequence(text, i);
        if (!sequence.well_formed) {
            // Not UTF-8: show the raw byte.
            const auto byte = static_cast<unsigned char>(text[i]);
            out += "\\x";
            out += hex_digits[byte >> 4];
            out += hex_digits[byte & 0xF];
            // Only one byte is passed over, so a valid character right after a bad byte is still
            // recognised. The bytes 61 FF 62 come out as a\xffb between the quotes.
            ++i;
            continue;
        }
        const std::string_view seq = text.substr(i, sequence.length);
        const std::uint32_t cp = decode_code_point(seq);
        i += sequence.length;
        // Each `continue` goes on with the loop, not the switch, and so keeps an escaped character
        // from being written a second time below.
        switch (cp) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case 0: out += "\\0"; continue;
            default: break;
        }
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
            fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", cp);
        } else {
            out += seq;
        }
    }
    out += '"';
}

// Looks at single bytes and never joins them into characters, so the bytes C3 A9 print as
// \xc3\xa9, where append_debug_string would show the character itself.
void append_debug_bytes(std::string& out, std::string_view bytes) {
    out += "b\"";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case 0: out += "\\0"; continue;
            case '\t': out += "\\t"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            default: break;
        }
        if (byte >= 0x20 && byte <= 0x7E) {
            out += c;
        } else {
            out += "\\x";
            out += hex_digits[byte >> 4];
            out += hex_digits[byte & 0xF];
        }
    }
    out += '"';
}

// The other three variants are records themselves, so a Heartbeat prints as Heartbeat { timestamp:
// 5 } without parentheses.
std::string debug_text(const ControlMessage& message) {
    std::string out;
    std::visit(
        [&out](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            // Variants wrapping a record show the record inside parentheses.
            if constexpr (std::is_same_v<V, ClientHandshake> ||
                          std::is_same_v<V, ServerHandshakeResponse>) {
                out += V::type_name;
                out += '(';
                append_fields(out, v);
                out += ')';
            } else {
                append_fields(out, v);
            }
        },
        message.value);
    return out;
}

std::string debug_text(const StreamOpenPayload& payload) {
    std::string out;
    append_fields(out, payload);
    return out;
}

// Prints the record alone, without the variant name and parentheses that the ControlMessage
// overload puts around it.
std::string debug_text(const ClientHandshake& handshake) {
    std::string out;
    append_fields(out, handshake);
    return out;
}

std::string debug_text(const ServerHandshakeResponse& response) {
    std::string out;
    append_fields(out, response);
    return out;
}

}  // namespace varnolink
