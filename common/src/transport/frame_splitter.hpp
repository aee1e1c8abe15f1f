#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "support/result.hpp"
#include "transport/bytes.hpp"
#include "transport/frame_limits.hpp"
#include "transport/io_error.hpp"

namespace varnolink {

// Cuts an incoming byte stream into frame bodies by their 4-byte big-endian
// length prefix. No I/O: the caller reads into read_target(), reports the count
// with commit() and asks next() for complete bodies. Everything received lives
// here until it is returned, so the reading side can be abandoned at any point.
//
// Memory: one read buffer, starting at 8 KiB. Each read takes as much as the
// buffer has room for, so a run of frames costs one system call per buffer,
// not one or two per frame. A returned body that fills about half of the
// buffer (its prefix and a neighbour's counted) is a view of it, not a copy; a
// smaller one is copied out, so that no body holds on to more than about twice
// its size. The buffer lives as long as any body cut from it, so when the
// frame being read no longer fits, reading moves on to a fresh buffer and only
// that frame's bytes received so far move along. The buffer doubles on each
// move up to two full chunk frames, and is made larger only for a body that
// needs it. At that size a run of full chunks stays aligned: each buffer ends
// where a frame ends (or a prefix, already parsed), so the chunks are handed
// on without a byte copied.
class FrameSplitter {
public:
    static constexpr std::size_t max_body_size = max_frame_body_size;
    static constexpr std::size_t initial_buffer_size = 8192;
    static constexpr std::size_t max_buffer_size = 2 * full_chunk_frame_size;

    FrameSplitter() = default;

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
    // Bytes the unit being read (a prefix, or the announced body) needs in one piece.
    std::size_t unit_size() const noexcept { return in_body_ ? body_size_ : 4; }
    // Starts a buffer that holds the unfinished unit whole, carrying its bytes over.
    void move_to_fresh_buffer();

    std::shared_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;  // of buffer_
    std::size_t begin_ = 0;     // unread bytes are [begin_, end_)
    std::size_t end_ = 0;
    std::size_t next_size_ = initial_buffer_size;  // the next regular buffer's size

    bool in_body_ = false;  // a prefix was taken; its body is being filled
    std::size_t body_size_ = 0;
};

}  // namespace varnolink
