#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"
#include "transport/json_error.hpp"

namespace varnolink {

// A number as read: integers keep their exact value while they fit 64 bits.
struct JsonNumber {
    enum class Kind { Unsigned, Signed, Float };
    Kind kind = Kind::Unsigned;
    std::uint64_t unsigned_value = 0;  // Kind::Unsigned
    std::int64_t signed_value = 0;     // Kind::Signed (always negative)
    double float_value = 0;            // Kind::Float

    // As in reader errors: integer `5`, floating point `1.5`.
    std::string describe() const;
};

// A pull reader over one JSON text held in memory. It validates as it goes
// (strict grammar, UTF-8 inside strings, nesting bounded by max_depth) and
// reports errors with the line and column at which reading stopped. Line and
// column are worked out only when an error is made, so reading does no
// per-byte bookkeeping.
//
// Usage: peek() classifies the next value; the caller then consumes it with
// the matching call, or skips it with skip_value().
class JsonReader {
public:
    static constexpr std::size_t max_depth = 128;

    enum class Token { Object, Array, String, Number, True, False, Null, End, Invalid };

    // Reads `text` starting at `offset`, as if already `depth` levels deep
    // (used to come back to a value that was skipped earlier).
    explicit JsonReader(std::string_view text, std::size_t offset = 0, std::size_t depth = 0)
        : text_(text), pos_(offset), depth_(depth) {}

    // Skips whitespace and classifies the next value without consuming it.
    Token peek();
    // Offset of the next unread byte.
    std::size_t offset() const noexcept { return pos_; }
    std::size_t depth() const noexcept { return depth_; }

    // Consumes '{' / '['.
    Result<Ok, JsonError> begin_object();
    Result<Ok, JsonError> begin_array();
    // The next member's key (its ':' consumed), or nullopt once the closing
    // '}' is consumed. `first` is the caller's per-object flag, initially true.
    // The key view stays valid until the next string is read.
    Result<std::optional<std::string_view>, JsonError> next_key(bool& first);
    // True when another element follows; false once ']' is consumed.
    Result<bool, JsonError> next_element(bool& first);

    // The decoded string; the view stays valid until the next string is read.
    Result<std::string_view, JsonError> read_string();
    Result<JsonNumber, JsonError> read_number();
    Result<bool, JsonError> read_bool();
    Result<Ok, JsonError> read_null();
    // Consumes one value of any kind, checking it is well-formed.
    Result<Ok, JsonError> skip_value();
    // Only whitespace may remain.
    Result<Ok, JsonError> finish();

    // An error positioned after the bytes consumed so far (for errors about a
    // value just read: wrong type, unknown variant, missing field).
    JsonError error_here(std::string message) const { return error_at(pos_, std::move(message)); }
    // An error positioned just after the last key read (before its ':').
    JsonError error_after_key(std::string message) const {
        return error_at(key_end_, std::move(message));
    }
    // An error positioned at the next unread byte (for syntax errors).
    JsonError error_at_next(std::string message) const {
        return error_at(pos_ < text_.size() ? pos_ + 1 : pos_, std::move(message));
    }
    // "invalid type: <what the next value is>, expected <expected>"; consumes
    // the offending value when it is well-formed.
    JsonError invalid_type(std::string_view expected);

private:
    JsonError error_at(std::size_t consumed, std::string message) const;
    void skip_whitespace() noexcept;
    Result<Ok, JsonError> enter();
    Result<Ok, JsonError> read_literal(std::string_view word);
    // Scans a string starting at the opening quote; decodes into scratch_
    // only when it holds escapes.
    Result<std::string_view, JsonError> scan_string(bool keep);
    Result<Ok, JsonError> decode_escape(bool keep);
    Result<std::uint32_t, JsonError> read_hex4();

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;
    std::size_t key_end_ = 0;
    std::string scratch_;
};

}  // namespace varnolink
