#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "support/result.hpp"
#include "transport/bytes.hpp"
#include "transport/io_error.hpp"

namespace varnolink {

// Cuts an incoming byte stream into frame bodies by their 4-byte big-endian
// length prefix. No I/O: the caller reads into read_target(), reports the count
// with commit() and asks next() for complete bodies. Everything received lives
// here until it is returned, so the reading side can be abandoned at any point.
//
// Memory: one 8 KiB read-ahead buffer, plus exactly one allocation per body
// (sized from the prefix) that becomes the returned Bytes. Bodies of 8 KiB and
// more are read straight into their allocation.
class FrameSplitter {
public:
    static constexpr std::size_t max_body_size = 16'777'216;
    static constexpr std::size_t read_ahead_size = 8192;

    FrameSplitter();

    // Where the next bytes from the stream should be written; never empty.
    std::span<char> read_target();
    // `count` bytes were written to the span last returned by read_target().
    void commit(std::size_t count);

    // The next complete body, nullopt when more bytes are needed, or an
    // InvalidData "frame size too big" error for a prefix above the limit
    // (reported before any byte of that body is awaited).
    Result<std::optional<Bytes>, IoError> next();

    // True when nothing of an unfinished frame is buffered: an end of stream
    // here falls between frames.
    bool at_frame_boundary() const noexcept { return !in_body_ && begin_ == end_; }

private:
    std::unique_ptr<char[]> read_ahead_;
    std::size_t begin_ = 0;  // unread bytes are [begin_, end_)
    std::size_t end_ = 0;

    bool in_body_ = false;  // a prefix was taken; its body is being filled
    std::shared_ptr<char[]> body_;
    std::size_t body_size_ = 0;
    std::size_t body_filled_ = 0;

    bool target_is_body_ = false;  // where the last read_target() pointed
};

}  // namespace varnolink
