#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "support/result.hpp"
#include "transport/bytes.hpp"
#include "transport/frame_limits.hpp"
#include "transport/io_error.hpp"

namespace varnolink {

// Cuts an incoming byte stream into frame bodies by their 4-byte big-endian
// length prefix. No I/O: the caller reads into read_targets(), reports the
// count with commit() and asks next() for complete bodies until it has none.
// Everything received lives here until it is returned, so the reading side can
// be abandoned at any point.
//
// Memory: one read buffer, starting at 8 KiB. Each read takes as much as the
// buffer has room for, so a run of frames costs one system call per buffer,
// not one or two per frame. A returned body that fills about half of its
// buffer (its prefix and a neighbour's counted) is a view of it, not a copy; a
// smaller one is copied out, so that no body holds on to more than about twice
// its size. The buffer lives as long as any body cut from it, so when the
// frame being read no longer fits, reading moves on to a fresh buffer and only
// that frame's bytes received so far move along. The buffer doubles on each
// move up to two full chunk frames, and is made larger only for a body that
// needs it.
//
// At that size a busy stream's reads also fill fresh buffers of the same size
// after the current one, in the same system call: a bulk transfer then costs
// one read per several hundred KiB, and its chunks stay aligned to the
// buffers (each ends where a frame or a prefix ends), so they are handed on
// without a byte copied. A frame that does straddle two buffers is copied
// into one piece of its own size.
class FrameSplitter {
public:
    static constexpr std::size_t max_body_size = max_frame_body_size;
    static constexpr std::size_t initial_buffer_size = 8192;
    static constexpr std::size_t max_buffer_size = 2 * full_chunk_frame_size;
    // Fresh buffers one read may fill after the current one.
    static constexpr std::size_t max_spare_buffers = 7;

    FrameSplitter() = default;

    // Where the next bytes from the stream should be written, in order: one
    // read may fill them one after the other. Call only once next() has no body
    // left. Never empty, nor is any span in it; valid until the next call.
    std::span<const std::span<char>> read_targets();
    // Only the first of read_targets(), for a reader that takes one span.
    std::span<char> read_target() { return read_targets().front(); }
    // `count` bytes were written to the spans last returned, filling each in
    // turn.
    void commit(std::size_t count);

    // The next complete body, nullopt when more bytes are needed, or an
    // InvalidData "frame size too big" error for a prefix above the limit
    // (reported before any byte of that body is awaited).
    Result<std::optional<Bytes>, IoError> next();

    // True when nothing of an unfinished frame is buffered: an end of stream
    // here falls between frames.
    bool at_frame_boundary() const noexcept {
        return !in_body_ && begin_ == end_ && filled_.empty();
    }

private:
    // A buffer after the current one, filled by the same read.
    struct Filled {
        std::shared_ptr<char[]> buffer;
        std::size_t capacity = 0;
        std::size_t begin = 0;  // unread bytes are [begin, end)
        std::size_t end = 0;
    };

    // Bytes the unit being read (a prefix, or the announced body) needs in one piece.
    std::size_t unit_size() const noexcept { return in_body_ ? body_size_ : frame_prefix_size; }
    // Starts a buffer that holds the unfinished unit whole, carrying its bytes over.
    void move_to_fresh_buffer();
    // The current buffer has no whole unit left but more bytes are buffered:
    // moves on to the next filled buffer, joining a unit that straddles the two.
    void advance_to_filled();
    // Copies `count` buffered bytes from the front of the filled buffers to `out`.
    void take_from_filled(char* out, std::size_t count);
    std::size_t filled_bytes() const noexcept;

    std::shared_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;  // of buffer_
    std::size_t begin_ = 0;     // unread bytes are [begin_, end_)
    std::size_t end_ = 0;
    std::size_t next_size_ = initial_buffer_size;  // the next regular buffer's size

    bool in_body_ = false;  // a prefix was taken; its body is being filled
    std::size_t body_size_ = 0;

    // Filled after the current buffer by the last read, oldest first.
    std::vector<Filled> filled_;
    // Fresh buffers of max_buffer_size offered to the next read; kept until filled.
    std::vector<std::shared_ptr<char[]>> spares_;
    std::vector<std::span<char>> targets_;
};

}  // namespace varnolink
