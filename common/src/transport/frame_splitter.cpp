#include "transport/frame_splitter.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace varnolink {

void FrameSplitter::move_to_fresh_buffer() {
    const std::size_t pending = end_ - begin_;
    const std::size_t wanted = std::max(next_size_, unit_size());
    // Always a new buffer, never the old one rewritten: bodies cut from it may
    // still be read on other threads (a stream writing its chunk), and a
    // use_count() of 1 does not order their reads before our writes.
    auto fresh = std::make_shared_for_overwrite<char[]>(wanted);
    if (pending != 0) std::memcpy(fresh.get(), buffer_.get() + begin_, pending);
    buffer_ = std::move(fresh);
    capacity_ = wanted;
    begin_ = 0;
    end_ = pending;
    // A buffer filled up: the stream is busy enough to read more at a time.
    next_size_ = std::min(next_size_ * 2, max_buffer_size);
}

std::span<char> FrameSplitter::read_target() {
    // next() has returned every complete body, so the unit being read is
    // unfinished; it must fit this buffer whole.
    if (!buffer_ || begin_ + unit_size() > capacity_) move_to_fresh_buffer();
    return {buffer_.get() + end_, capacity_ - end_};
}

void FrameSplitter::commit(std::size_t count) {
    end_ += count;
}

Result<std::optional<Bytes>, IoError> FrameSplitter::next() {
    if (!in_body_) {
        if (end_ - begin_ < 4) return std::optional<Bytes>{};
        const auto* p = reinterpret_cast<const unsigned char*>(buffer_.get() + begin_);
        const std::size_t size = (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) |
                                 (std::size_t{p[2]} << 8) | std::size_t{p[3]};
        if (size > max_body_size) {
            return IoError::custom(IoErrorKind::InvalidData, "frame size too big");
        }
        begin_ += 4;
        in_body_ = true;
        body_size_ = size;
    }
    if (end_ - begin_ < body_size_) return std::optional<Bytes>{};
    in_body_ = false;
    const std::size_t offset = begin_;
    begin_ += body_size_;
    if (body_size_ == 0) return std::optional<Bytes>{Bytes{}};
    // A view keeps the whole buffer alive for as long as the body is held, and a body may be
    // held long: a chunk queued for a local service that is not reading. A body that, with its
    // prefix, fills half its buffer shares it without a copy; a smaller one is copied out, so a
    // held body never keeps more than about twice its own size.
    if ((body_size_ + frame_prefix_size) * 2 < capacity_) {
        return std::optional<Bytes>{
            Bytes::copy_from(std::string_view(buffer_.get() + offset, body_size_))};
    }
    return std::optional<Bytes>{Bytes::adopt(buffer_, end_).slice(offset, body_size_)};
}

}  // namespace varnolink
