#include "support/buffer_recycler.hpp"

#include <new>
#include <utility>

namespace varnolink {

// Blocks of one size (the first size asked for: a buffer with its shared
// count), kept for reuse up to a limit. Any other size passes through to the
// global allocator.
class BufferRecycler::Shelf {
public:
    explicit Shelf(std::size_t max_idle) : max_idle_(max_idle) { idle_.reserve(max_idle); }
    Shelf(const Shelf&) = delete;
    Shelf& operator=(const Shelf&) = delete;
    ~Shelf() {
        for (void* block : idle_) ::operator delete(block);
    }

    void* allocate(std::size_t bytes) {
        {
            const std::lock_guard lock(mutex_);
            if (block_bytes_ == 0) block_bytes_ = bytes;
            if (bytes == block_bytes_ && !idle_.empty()) {
                void* block = idle_.back();
                idle_.pop_back();
                return block;
            }
        }
        return ::operator new(bytes);
    }

    void deallocate(void* block, std::size_t bytes) noexcept {
        {
            const std::lock_guard lock(mutex_);
            // Reserved up front, so this push never allocates.
            if (bytes == block_bytes_ && idle_.size() < max_idle_) {
                idle_.push_back(block);
                return;
            }
        }
        ::operator delete(block);
    }

    std::size_t idle_count() const {
        const std::lock_guard lock(mutex_);
        return idle_.size();
    }

private:
    const std::size_t max_idle_;
    mutable std::mutex mutex_;
    std::size_t block_bytes_ = 0;
    std::vector<void*> idle_;
};

// What the shared pointer allocates its block with. Every block holds a copy,
// so the shelf lives until the last block has gone back to it.
template <class T>
struct BufferRecycler::ShelfAllocator {
    using value_type = T;

    explicit ShelfAllocator(std::shared_ptr<Shelf> s) noexcept : shelf(std::move(s)) {}
    template <class U>
    ShelfAllocator(const ShelfAllocator<U>& other) noexcept : shelf(other.shelf) {}

    T* allocate(std::size_t n) { return static_cast<T*>(shelf->allocate(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { shelf->deallocate(p, n * sizeof(T)); }

    template <class U>
    bool operator==(const ShelfAllocator<U>& other) const noexcept {
        return shelf == other.shelf;
    }

    std::shared_ptr<Shelf> shelf;
};

BufferRecycler::BufferRecycler(std::size_t buffer_size, std::size_t max_idle)
    : buffer_size_(buffer_size), shelf_(std::make_shared<Shelf>(max_idle)) {}

std::shared_ptr<char[]> BufferRecycler::take() {
    return std::allocate_shared_for_overwrite<char[]>(ShelfAllocator<char>(shelf_), buffer_size_);
}

std::size_t BufferRecycler::idle_count() const {
    return shelf_->idle_count();
}

}  // namespace varnolink
