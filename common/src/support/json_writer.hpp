#pragma once

#include <array>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace varnolink {

// A member name written in the source. It is checked while the program compiles to need no
// escaping, so that the writer copies it as it stands instead of scanning it each time.
class JsonKey {
public:
    template <std::size_t N>
    consteval JsonKey(const char (&name)[N]) : text_(name, N - 1) {
        for (const char c : text_) {
            if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) {
                throw "a key that needs escaping goes through JsonWriter::escaped_key";
            }
        }
    }
    constexpr std::string_view text() const { return text_; }

private:
    std::string_view text_;
};

// Appends compact JSON (no whitespace) to a string and puts the commas between members and
// between elements itself. The caller gives the shape: a key before each value inside an
// object, and every container it opens closed in order; the writer does not check it, so
// that writing costs no more than the text it appends.
class JsonWriter {
public:
    explicit JsonWriter(std::string& out) : out_(out) {}
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    JsonWriter& begin_object() { return open('{'); }
    JsonWriter& end_object() { return close('}'); }
    JsonWriter& begin_array() { return open('['); }
    JsonWriter& end_array() { return close(']'); }

    // Starts a member of the open object; its value is written next.
    JsonWriter& key(JsonKey name) {
        separate();
        out_ += '"';
        out_ += name.text();
        out_ += "\":";
        value_ended_ = false;
        return *this;
    }
    // The same for a name that comes from data, such as a header name: escaped like a string.
    JsonWriter& escaped_key(std::string_view name);

    // Quoted and escaped the way append_json_string does it.
    JsonWriter& string(std::string_view value);
    JsonWriter& boolean(bool value) {
        separate();
        out_ += value ? "true" : "false";
        return ended_value();
    }
    JsonWriter& null() {
        separate();
        out_ += "null";
        return ended_value();
    }

    template <std::integral Int>
    requires(!std::same_as<Int, bool>) JsonWriter& number(Int value) {
        std::array<char, 24> digits;  // any 64-bit integer with its sign
        const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
        separate();
        out_.append(digits.data(), end);
        return ended_value();
    }

    // A string or an integer, or null when it is absent.
    template <class T>
    JsonWriter& optional(const std::optional<T>& value) {
        if (!value) return null();
        if constexpr (std::is_integral_v<T>) {
            return number(*value);
        } else {
            return string(*value);
        }
    }

    // A value the caller formats itself: `write` appends one whole JSON value to the string
    // it is given, for text that has a formatter of its own and needs no escaping.
    template <std::invocable<std::string&> Write>
    JsonWriter& raw(Write&& write) {
        separate();
        write(out_);
        return ended_value();
    }

private:
    JsonWriter& open(char bracket) {
        separate();
        out_ += bracket;
        value_ended_ = false;
        return *this;
    }
    JsonWriter& close(char bracket) {
        out_ += bracket;
        return ended_value();
    }
    // The comma owed to the value or member before, if any.
    void separate() {
        if (value_ended_) out_ += ',';
    }
    JsonWriter& ended_value() {
        value_ended_ = true;
        return *this;
    }

    std::string& out_;
    // A value has ended in the open container, so whatever comes next inside it needs a
    // comma first; false right after an opening bracket or a key.
    bool value_ended_ = false;
};

}  // namespace varnolink
