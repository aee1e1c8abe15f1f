/*
 * Pulls typed values out of a JSON text in one forward pass, without building a tree. The caller
 * states what it expects; peek() classifies the next value by its first byte, and the matching
 * method consumes it or invalid_type() builds the error. An object or array is opened by
 * begin_object() or begin_array(), then next_key() or next_element() is called until it reports
 * the end, with one value read or skipped in between. The methods share the cursor pos_, the
 * nesting count depth_ and scratch_, which holds strings with decoded escapes. finish() comes
 * last.
 */
#include "transport/json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "support/utf8.hpp"
#include "transport/debug_text.hpp"

namespace varnolink {

namespace {

bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// Accepts both letter cases; -1 marks a byte that is no hex digit, which read_hex4() turns into an
// error.
int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Writes one code point as one to four bytes: 0xE9 becomes C3 A9. decode_escape() has already
// joined or rejected surrogates, so the three-byte branch never encodes half of a pair.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::string JsonNumber::describe() const {
    switch (kind) {
        case Kind::Unsigned: return fmt::format("integer `{}`", unsigned_value);
        case Kind::Signed: return fmt::format("integer `{}`", signed_value);
        case Kind::Float: {
            // fmt prints 100.0 as "100". The characters searched for below are the point, the
            // exponent's e, and letters of inf and nan, so text such as 1e+20 gets no ".0" added.
            std::string text = fmt::format("{}", float_value);
            // Keep a float recognisable as one: 100 reads 100.0.
            if (text.find_first_of(".eni") == std::string::npos) text += ".0";
            return fmt::format("floating point `{}`", text);
        }
    }
    return {};
}

JsonError JsonReader::error_at(std::size_t consumed, std::string message) const {
    consumed = std::min(consumed, text_.size());
    const std::string_view before = text_.substr(0, consumed);
    const std::size_t line =
        1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t last_newline = before.rfind('\n');
    const std::size_t column =
        last_newline == std::string_view::npos ? consumed : consumed - last_newline - 1;
    return JsonError{std::move(message), line, column};
}

void JsonReader::skip_whitespace() noexcept {
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
        ++pos_;
    }
}

// Moves past whitespace but never past the token, so calling it twice gives the same answer. Only
// the first byte is judged: "tru" counts as True and "-" as Number, and the method that reads the
// value finds the mistake.
JsonReader::Token JsonReader::peek() {
    skip_whitespace();
    if (pos_ == text_.size()) return Token::End;
    switch (text_[pos_]) {
        case '{': return Token::Object;
        case '[': return Token::Array;
        case '"': return Token::String;
        case 't': return Token::True;
        case 'f': return Token::False;
        case 'n': return Token::Null;
        case '-': return Token::Number;
        default: return is_digit(text_[pos_]) ? Token::Number : Token::Invalid;
    }
}

// Call with pos_ on the opening bracket. The count rises here and falls when next_key() or
// next_element() takes the closing bracket, so it tracks open containers, and exactly max_depth of
// them are still accepted.
Result<Ok, JsonError> JsonReader::enter() {
    ++pos_;
    if (++depth_ > max_depth) return error_here("recursion limit exceeded");
    return Ok{};
}

Result<Ok, JsonError> JsonReader::begin_object() {
    if (peek() != Token::Object) return invalid_type("a map");
    return enter();
}

Result<Ok, JsonError> JsonReader::begin_array() {
    if (peek() != Token::Array) return invalid_type("a sequence");
    return enter();
}

// Returns the next key with the cursor after its colon, or nullopt once the closing brace is
// consumed. `first` belongs to the caller and must start true for each object; it waives the comma
// before the first key. In {"a":1,} the second call takes the comma, sees the brace and reports a
// trailing comma.
Result<std::optional<std::string_view>, JsonError> JsonReader::next_key(bool& first) {
    skip_whitespace();
    if (pos_ == text_.size()) return error_at_next("EOF while parsing an object");
    if (text_[pos_] == '}') {
        ++pos_;
        --depth_;
        return std::optional<std::string_view>{};
    }
    if (!first) {
        if (text_[pos_] != ',') return error_at_next("expected `,` or `}`");
        ++pos_;
        skip_whitespace();
        if (pos_ == text_.size()) return error_at_next("EOF while parsing an object");
        if (text_[pos_] == '}') return error_at_next("trailing comma");
    }
    first = false;
    if (text_[pos_] != '"') return error_at_next("key must be a string");
    auto key = scan_string(true);
    if (!key) return std::move(key).error();
    // Taken before whitespace and the colon are passed, so it is the offset just after the key's
    // closing quote.
    key_end_ = pos_;
    skip_whitespace();
    if (pos_ == text_.size()) return error_at_next("EOF while parsing an object");
    if (text_[pos_] != ':') return error_at_next("expected `:`");
    ++pos_;
    // The view points into text_, or into scratch_ if the key had escapes; in that case the next
    // string decoded with escapes overwrites it.
    return std::optional<std::string_view>{key.value()};
}

// True means that a value should follow, not that one is there: for "[1," the second call returns
// true at the end of the text, and the read of the element then reports the EOF.
Result<bool, JsonError> JsonReader::next_element(bool& first) {
    skip_whitespace();
    if (pos_ == text_.size()) return error_at_next("EOF while parsing a list");
    if (text_[pos_] == ']') {
        ++pos_;
        --depth_;
        return false;
    }
    if (!first) {
        if (text_[pos_] != ',') return error_at_next("expected `,` or `]`");
        ++pos_;
        skip_whitespace();
        if (pos_ < text_.size() && text_[pos_] == ']') return error_at_next("trailing comma");
    }
    first = false;
    return true;
}

Result<std::string_view, JsonError> JsonReader::read_string() {
    if (peek() != Token::String) return invalid_type("a string");
    return scan_string(true);
}

// Each digit shifts the earlier ones up by four bits, so "00e9" gives 0xE9. Exactly four digits
// are taken; whatever follows belongs to the string.
Result<std::uint32_t, JsonError> JsonReader::read_hex4() {
    std::uint32_t value = 0;
    for (int k = 0; k < 4; ++k) {
        if (pos_ == text_.size()) return error_at_next("EOF while parsing a string");
        const int digit = hex_value(text_[pos_]);
        if (digit < 0) return error_at_next("invalid escape");
        value = (value << 4) | static_cast<std::uint32_t>(digit);
        ++pos_;
    }
    return value;
}

// Call with pos_ just after the backslash. With `keep` false the escape is checked just as
// strictly, but scratch_ is left alone.
Result<Ok, JsonError> JsonReader::decode_escape(bool keep) {
    if (pos_ == text_.size()) return error_at_next("EOF while parsing a string");
    const char c = text_[pos_];
    char simple = 0;
    switch (c) {
        case '"': simple = '"'; break;
        case '\\': simple = '\\'; break;
        case '/': simple = '/'; break;
        case 'b': simple = '\b'; break;
        case 'f': simple = '\f'; break;
        case 'n': simple = '\n'; break;
        case 'r': simple = '\r'; break;
        case 't': simple = '\t'; break;
        case 'u': break;
        default: return error_at_next("invalid escape");
    }
    ++pos_;
    if (simple != 0) {
        if (keep) scratch_ += simple;
        return Ok{};
    }
    auto unit = read_hex4();
    if (!unit) return std::move(unit).error();
    std::uint32_t cp = unit.value();
    if (cp >= 0xDC00 && cp <= 0xDFFF) return error_here("lone leading surrogate in hex escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        // A leading surrogate must be followed by an escaped trailing one.
        if (pos_ + 1 >= text_.size()) return error_at(text_.size(), "EOF while parsing a string");
        if (text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
            return error_at_next("unexpected end of hex escape");
        }
        pos_ += 2;
        auto low = read_hex4();
        if (!low) return std::move(low).error();
        if (low.value() < 0xDC00 || low.value() > 0xDFFF) {
            return error_here("lone leading surrogate in hex escape");
        }
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low.value() - 0xDC00);
    }
    if (keep) append_utf8(scratch_, cp);
    return Ok{};
}

// Call with pos_ on the opening quote. A string without escapes is returned as a slice of text_,
// with no copy. Otherwise scratch_ collects it in runs: for ab\ncd, "ab" is appended at the
// backslash, then the newline, then "cd" at the closing quote. With `keep` false and an escape
// present, the returned view is not this string's value, so the caller must ignore it.
Result<std::string_view, JsonError> JsonReader::scan_string(bool keep) {
    ++pos_;  // opening quote
    std::size_t run_start = pos_;
    bool decoded = false;  // true once the value lives in scratch_
    // Unsigned, because where char is signed a byte of 0x80 or above would be negative and fall
    // under the control character test.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
    while (true) {
        if (pos_ == text_.size()) return error_at(pos_, "EOF while parsing a string");
        const unsigned char c = bytes[pos_];
        if (c == '"') {
            std::string_view value;
            if (decoded) {
                if (keep) scratch_.append(text_.substr(run_start, pos_ - run_start));
                value = scratch_;
            } else {
                value = text_.substr(run_start, pos_ - run_start);
            }
            ++pos_;
            return value;
        }
        if (c == '\\') {
            if (keep) {
                // Cleared at the first escape only; later ones must add to what this string has
                // gathered.
                if (!decoded) scratch_.clear();
                scratch_.append(text_.substr(run_start, pos_ - run_start));
            }
            decoded = true;
            ++pos_;
            auto escaped = decode_escape(keep);
            if (!escaped) return std::move(escaped).error();
            run_start = pos_;
            continue;
        }
        if (c < 0x20) {
            return error_at_next(
                "control character (\\u0000-\\u001F) found while parsing a string");
        }
        if (c < 0x80) [[likely]] {
            ++pos_;
            continue;
        }
        const Utf8Sequence sequence = next_utf8_sequence(text_, pos_);
        if (sequence.truncated) return error_at(text_.size(), "EOF while parsing a string");
        if (!sequence.well_formed) return error_at_next("invalid unicode code point");
        pos_ += sequence.length;
    }
}

// Checks the JSON grammar by hand while summing the integer part, so 01, 1. and 1e are rejected
// before any conversion. Integers without a minus sign come out as Unsigned, those with one as
// Signed (-0 is Signed 0), and the rest as Float.
Result<JsonNumber, JsonError> JsonReader::read_number() {
    if (peek() != Token::Number) return invalid_type("a number");
    const std::size_t start = pos_;
    const bool negative = text_[pos_] == '-';
    if (negative) ++pos_;
    if (pos_ == text_.size() || !is_digit(text_[pos_])) return error_at_next("invalid number");

    std::uint64_t magnitude = 0;
    bool overflow = false;
    bool nonzero_integer_part = false;
    if (text_[pos_] == '0') {
        ++pos_;
        if (pos_ < text_.size() && is_digit(text_[pos_])) return error_at_next("invalid number");
    } else {
        nonzero_integer_part = true;
        while (pos_ < text_.size() && is_digit(text_[pos_])) {
            const auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
            // Tests before multiplying, since the product itself could wrap. After
            // 1844674407370955161 a digit 5 just fits and gives the 64-bit maximum, while a 6 sets
            // the flag. The flag is never reset, so a magnitude with digits missing is not used.
            if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                overflow = true;
            } else {
                magnitude = magnitude * 10 + digit;
            }
            ++pos_;
        }
    }

    bool is_float = false;
    bool positive_exponent = false;
    if (pos_ < text_.size() && text_[pos_] == '.') {
        is_float = true;
        ++pos_;
        if (pos_ == text_.size() || !is_digit(text_[pos_])) return error_at_next("invalid number");
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        is_float = true;
        ++pos_;
        positive_exponent = true;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
            positive_exponent = text_[pos_] == '+';
            ++pos_;
        }
        if (pos_ == text_.size() || !is_digit(text_[pos_])) return error_at_next("invalid number");
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }

    JsonNumber number;
    if (!is_float && !overflow) {
        constexpr std::uint64_t min_magnitude = std::uint64_t{1} << 63;  // of INT64_MIN
        if (!negative) {
            number.kind = JsonNumber::Kind::Unsigned;
            number.unsigned_value = magnitude;
            return number;
        }
        // A negative integer may reach 2^63, one more than int64_t can hold as a positive, so that
        // value is assigned directly instead of being negated. Anything lower falls through and
        // becomes a Float.
        if (magnitude <= min_magnitude) {
            number.kind = JsonNumber::Kind::Signed;
            number.signed_value = magnitude == min_magnitude
                                      ? std::numeric_limits<std::int64_t>::min()
                                      : -static_cast<std::int64_t>(magnitude);
            return number;
        }
    }
    // Fraction, exponent, or an integer beyond 64 bits.
    number.kind = JsonNumber::Kind::Float;
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    const auto [ptr, ec] = std::from_chars(first, last, number.float_value);
    // from_chars gives this same code for too large and too small, leaving float_value unset.
    // 1e400 is an error, whereas 0.1e-400, with a zero integer part and a negative exponent,
    // becomes 0.0.
    if (ec == std::errc::result_out_of_range) {
        if (nonzero_integer_part || positive_exponent) return error_here("number out of range");
        number.float_value = negative ? -0.0 : 0.0;  // underflow
    } else if (ec != std::errc{} || ptr != last) {
        return error_here("invalid number");
    }
    return number;
}

// The byte after the word is not examined: "truex" matches here, and the x is then refused by
// next_key(), next_element() or finish().
Result<Ok, JsonError> JsonReader::read_literal(std::string_view word) {
    for (const char expected : word) {
        if (pos_ == text_.size()) return error_at_next("EOF while parsing a value");
        if (text_[pos_] != expected) return error_at_next("expected ident");
        ++pos_;
    }
    return Ok{};
}

Result<bool, JsonError> JsonReader::read_bool() {
    switch (peek()) {
        case Token::True: {
            auto r = read_literal("true");
            if (!r) return std::move(r).error();
            return true;
        }
        case Token::False: {
            auto r = read_literal("false");
            if (!r) return std::move(r).error();
            return false;
        }
        default: return invalid_type("a boolean");
    }
}

Result<Ok, JsonError> JsonReader::read_null() {
    if (peek() != Token::Null) return invalid_type("null");
    return read_literal("null");
}

// Skipping still validates: bad escapes, malformed numbers and numbers out of range fail as they
// would when read. Recursion is bounded by the depth check in enter(). Keys go through next_key(),
// so skipping an object can overwrite scratch_ and any view still pointing into it.
Result<Ok, JsonError> JsonReader::skip_value() {
    switch (peek()) {
        case Token::End: return error_at_next("EOF while parsing a value");
        case Token::Invalid: return error_at_next("expected value");
        case Token::String: {
            auto s = scan_string(false);
            if (!s) return std::move(s).error();
            return Ok{};
        }
        case Token::Number: {
            auto n = read_number();
            if (!n) return std::move(n).error();
            return Ok{};
        }
        case Token::True: return read_literal("true");
        case Token::False: return read_literal("false");
        case Token::Null: return read_literal("null");
        case Token::Object: {
            if (auto r = enter(); !r) return r;
            bool first = true;
            while (true) {
                auto key = next_key(first);
                if (!key) return std::move(key).error();
                if (!key.value()) return Ok{};
                if (auto r = skip_value(); !r) return r;
            }
        }
        case Token::Array: {
            if (auto r = enter(); !r) return r;
            bool first = true;
            while (true) {
                auto more = next_element(first);
                if (!more) return std::move(more).error();
                if (!more.value()) return Ok{};
                if (auto r = skip_value(); !r) return r;
            }
        }
    }
    return Ok{};
}

// Call after the outermost value; only whitespace may remain.
Result<Ok, JsonError> JsonReader::finish() {
    skip_whitespace();
    if (pos_ != text_.size()) return error_at_next("trailing characters");
    return Ok{};
}

// Describes the value found instead of the expected one: read_bool() on 12 gives "invalid type:
// integer `12`, expected a boolean". Strings, numbers and literals are consumed first, so a
// malformed one reports its own error instead. Maps and sequences are named from their opening
// bracket, without reading their contents.
JsonError JsonReader::invalid_type(std::string_view expected) {
    const auto message = [&](std::string_view what) {
        return fmt::format("invalid type: {}, expected {}", what, expected);
    };
    switch (peek()) {
        case Token::End: return error_at_next("EOF while parsing a value");
        case Token::Invalid: return error_at_next("expected value");
        case Token::Object: return error_at_next(message("map"));
        case Token::Array: return error_at_next(message("sequence"));
        case Token::String: {
            auto s = scan_string(true);
            if (!s) return std::move(s).error();
            std::string what = "string ";
            append_debug_string(what, s.value());
            return error_here(message(what));
        }
        case Token::Number: {
            auto n = read_number();
            if (!n) return std::move(n).error();
            return error_here(message(n.value().describe()));
        }
        case Token::True:
        case Token::False: {
            const bool value = peek() == Token::True;
            auto r = read_literal(value ? "true" : "false");
            if (!r) return std::move(r).error();
            return error_here(message(value ? "boolean `true`" : "boolean `false`"));
        }
        case Token::Null: {
            auto r = read_literal("null");
            if (!r) return std::move(r).error();
            return error_here(message("null"));
        }
    }
    return error_here(message("value"));
}

}  // namespace varnolink
