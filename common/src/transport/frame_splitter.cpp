#include "transport/frame_splitter.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <string_view>
#include <utility>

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

std::size_t FrameSplitter::filled_bytes() const noexcept {
    std::size_t total = 0;
    for (const Filled& filled : filled_) total += filled.end - filled.begin;
    return total;
}

void FrameSplitter::take_from_filled(char* out, std::size_t count) {
    while (count != 0) {
        Filled& front = filled_.front();
        const std::size_t n = std::min(count, front.end - front.begin);
        std::memcpy(out, front.buffer.get() + front.begin, n);
        front.begin += n;
        out += n;
        count -= n;
        if (front.begin == front.end) filled_.erase(filled_.begin());
    }
}

void FrameSplitter::advance_to_filled() {
    const std::size_t pending = end_ - begin_;
    if (pending == 0) {
        // The usual case for a run of full chunks: the current buffer ended
        // where a unit ended, and the next buffer starts with the next one.
        Filled next = std::move(filled_.front());
        filled_.erase(filled_.begin());
        buffer_ = std::move(next.buffer);
        capacity_ = next.capacity;
        begin_ = next.begin;
        end_ = next.end;
        return;
    }
    const std::size_t unit = unit_size();
    const std::size_t buffered = pending + filled_bytes();
    // The unit straddles the current buffer and the next. When it is all here
    // it is joined in a buffer of exactly its size; otherwise everything
    // buffered moves into one that will hold the unit whole once read.
    const std::size_t joined = std::min(unit, buffered);
    const std::size_t capacity = joined == unit ? unit : std::max(max_buffer_size, unit);
    auto fresh = std::make_shared_for_overwrite<char[]>(capacity);
    std::memcpy(fresh.get(), buffer_.get() + begin_, pending);
    take_from_filled(fresh.get() + pending, joined - pending);
    buffer_ = std::move(fresh);
    capacity_ = capacity;
    begin_ = 0;
    end_ = joined;
}

std::span<const std::span<char>> FrameSplitter::read_targets() {
    // next() returns nothing only once every filled buffer is used up, so reads
    // always append after the last byte received.
    assert(filled_.empty());
    // next() has returned every complete body, so the unit being read is
    // unfinished; it must fit this buffer whole.
    if (!buffer_ || begin_ + unit_size() > capacity_) move_to_fresh_buffer();
    targets_.clear();
    targets_.emplace_back(buffer_.get() + end_, capacity_ - end_);
    // A busy stream: the same read may go on into fresh buffers.
    if (capacity_ == max_buffer_size) {
        while (spares_.size() < max_spare_buffers) {
            spares_.push_back(std::make_shared_for_overwrite<char[]>(max_buffer_size));
        }
        for (const auto& spare : spares_) targets_.emplace_back(spare.get(), max_buffer_size);
    }
    return targets_;
}

void FrameSplitter::commit(std::size_t count) {
    const std::size_t into_current = std::min(count, capacity_ - end_);
    end_ += into_current;
    count -= into_current;
    std::size_t used = 0;
    while (count != 0 && used < spares_.size()) {
        const std::size_t n = std::min(count, max_buffer_size);
        filled_.push_back(Filled{std::move(spares_[used]), max_buffer_size, 0, n});
        count -= n;
        ++used;
    }
    spares_.erase(spares_.begin(), spares_.begin() + static_cast<std::ptrdiff_t>(used));
}

Result<std::optional<Bytes>, IoError> FrameSplitter::next() {
    for (;;) {
        if (!in_body_) {
            if (end_ - begin_ < frame_prefix_size) {
                if (filled_.empty()) return std::optional<Bytes>{};
                advance_to_filled();
                continue;
            }
            const auto* p = reinterpret_cast<const unsigned char*>(buffer_.get() + begin_);
            const std::size_t size = (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) |
                                     (std::size_t{p[2]} << 8) | std::size_t{p[3]};
            if (size > max_body_size) {
                return IoError::custom(IoErrorKind::InvalidData, "frame size too big");
            }
            begin_ += frame_prefix_size;
            in_body_ = true;
            body_size_ = size;
        }
        if (end_ - begin_ < body_size_) {
            if (filled_.empty()) return std::optional<Bytes>{};
            advance_to_filled();
            continue;
        }
        in_body_ = false;
        const std::size_t offset = begin_;
        begin_ += body_size_;
        if (body_size_ == 0) return std::optional<Bytes>{Bytes{}};
        // A view keeps the whole buffer alive for as long as the body is held, and a body may be
        // held long: a chunk queued for a local service that is not reading. A body that, with its
        // prefix, fills half its buffer shares it without a copy; a smaller one is copied out, so
        // a held body never keeps more than about twice its own size.
        if ((body_size_ + frame_prefix_size) * 2 < capacity_) {
            return std::optional<Bytes>{
                Bytes::copy_from(std::string_view(buffer_.get() + offset, body_size_))};
        }
        return std::optional<Bytes>{Bytes::adopt(buffer_, end_).slice(offset, body_size_)};
    }
}

}  // namespace varnolink
