#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>

namespace varnolink {

// Classification of an I/O error raised by the protocol code itself (not by
// the operating system).
enum class IoErrorKind { Other, InvalidData, InvalidInput, WriteZero };

std::string_view io_error_kind_name(IoErrorKind kind) noexcept;

// An I/O failure: either the operating system's error code, or a kind with a
// text for failures the framing detects itself (e.g. "frame size too big").
class IoError {
public:
    static IoError from_code(boost::system::error_code code) { return IoError(code); }
    static IoError custom(IoErrorKind kind, std::string text) {
        return IoError(kind, std::move(text));
    }

    // The system error code, if this is one.
    const std::optional<boost::system::error_code>& code() const noexcept { return code_; }
    // The custom kind; Other for system errors.
    IoErrorKind kind() const noexcept { return kind_; }

    // The error's own text: the custom text, or the system's message.
    std::string message() const;
    // Custom { kind: InvalidData, error: "frame size too big" } or
    // Os { code: 104, category: "system", message: "Connection reset by peer" }
    std::string debug_text() const;

    friend bool operator==(const IoError&, const IoError&) = default;

private:
    explicit IoError(boost::system::error_code code) : code_(code) {}
    IoError(IoErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    std::optional<boost::system::error_code> code_;
    IoErrorKind kind_ = IoErrorKind::Other;
    std::string text_;
};

}  // namespace varnolink
