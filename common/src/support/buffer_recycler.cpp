#include "support/buffer_recycler.hpp"

#include <utility>

namespace varnolink {

BufferRecycler::BufferRecycler(std::size_t buffer_size, std::size_t max_idle)
    : shelf_(std::make_shared<Shelf>()) {
    shelf_->buffer_size = buffer_size;
    shelf_->max_idle = max_idle;
    shelf_->idle.reserve(max_idle);
}

std::shared_ptr<char[]> BufferRecycler::take() {
    std::unique_ptr<char[]> buffer;
    {
        const std::lock_guard lock(shelf_->mutex);
        if (!shelf_->idle.empty()) {
            buffer = std::move(shelf_->idle.back());
            shelf_->idle.pop_back();
        }
    }
    if (!buffer) buffer = std::make_unique_for_overwrite<char[]>(shelf_->buffer_size);
    // The deleter owns the buffer from here on, even if making the pointer fails.
    return std::shared_ptr<char[]>(buffer.release(),
                                   [shelf = shelf_](char* released) { shelf->put_back(released); });
}

std::size_t BufferRecycler::idle_count() const {
    const std::lock_guard lock(shelf_->mutex);
    return shelf_->idle.size();
}

void BufferRecycler::Shelf::put_back(char* buffer) noexcept {
    std::unique_ptr<char[]> owned(buffer);
    const std::lock_guard lock(mutex);
    // Reserved up front, so this push never allocates.
    if (idle.size() < max_idle) idle.push_back(std::move(owned));
}

}  // namespace varnolink
