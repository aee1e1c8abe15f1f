/*
 * Turns an I/O failure into text for people or for debugging. Both methods pick their form by
 * whether code_ holds a system error; without one they use the stored text, and debug_text() adds
 * the kind's name.
 */
#include "transport/io_error.hpp"

#include <fmt/format.h>

#include "support/platform_error_text.hpp"
#include "transport/debug_text.hpp"

namespace varnolink {

std::string_view io_error_kind_name(IoErrorKind kind) noexcept {
    switch (kind) {
        case IoErrorKind::Other: return "Other";
        case IoErrorKind::InvalidData: return "InvalidData";
        case IoErrorKind::InvalidInput: return "InvalidInput";
        case IoErrorKind::WriteZero: return "WriteZero";
    }
    // Each named kind returns above, so this is reached only by a value outside them.
    return "Other";
}

std::string IoError::message() const {
    if (code_) return system_error_text(*code_);
    return text_;
}

std::string IoError::debug_text() const {
    std::string out;
    if (code_) {
        fmt::format_to(std::back_inserter(out), "Os {{ code: {}, category: ", code_->value());
        append_debug_string(out, code_->category().name());
        out += ", message: ";
        append_debug_string(out, code_->message());
        out += " }";
        return out;
    }
    fmt::format_to(std::back_inserter(out),
                   "Custom {{ kind: {}, error: ", io_error_kind_name(kind_));
    append_debug_string(out, text_);
    out += " }";
    return out;
}

}  // namespace varnolink
