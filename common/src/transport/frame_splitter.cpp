#include "transport/frame_splitter.hpp"

#include <algorithm>
#include <cstring>

namespace varnolink {

FrameSplitter::FrameSplitter()
    : read_ahead_(std::make_unique_for_overwrite<char[]>(read_ahead_size)) {}

std::span<char> FrameSplitter::read_target() {
    if (in_body_) {
        // next() has already moved every buffered byte into the body.
        const std::size_t remaining = body_size_ - body_filled_;
        if (remaining >= read_ahead_size) {
            // Large body: read straight into its own allocation.
            target_is_body_ = true;
            return {body_.get() + body_filled_, remaining};
        }
    }
    target_is_body_ = false;
    if (begin_ != 0) {
        // At most a partial prefix is left over: move it to the front.
        std::memmove(read_ahead_.get(), read_ahead_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    return {read_ahead_.get() + end_, read_ahead_size - end_};
}

void FrameSplitter::commit(std::size_t count) {
    if (target_is_body_) {
        body_filled_ += count;
    } else {
        end_ += count;
    }
}

Result<std::optional<Bytes>, IoError> FrameSplitter::next() {
    if (!in_body_) {
        if (end_ - begin_ < 4) return std::optional<Bytes>{};
        const auto* p = reinterpret_cast<const unsigned char*>(read_ahead_.get() + begin_);
        const std::size_t size = (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) |
                                 (std::size_t{p[2]} << 8) | std::size_t{p[3]};
        if (size > max_body_size) {
            return IoError::custom(IoErrorKind::InvalidData, "frame size too big");
        }
        begin_ += 4;
        in_body_ = true;
        body_size_ = size;
        body_filled_ = 0;
        body_ = size == 0 ? nullptr : std::make_shared_for_overwrite<char[]>(size);
    }
    const std::size_t take = std::min(end_ - begin_, body_size_ - body_filled_);
    if (take != 0) {
        std::memcpy(body_.get() + body_filled_, read_ahead_.get() + begin_, take);
        body_filled_ += take;
        begin_ += take;
    }
    if (body_filled_ < body_size_) return std::optional<Bytes>{};
    in_body_ = false;
    return std::optional<Bytes>{Bytes::adopt(std::move(body_), body_size_)};
}

}  // namespace varnolink
