#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace varnolink {

// Hands out buffers of one size and takes them back when their last owner lets
// go, so a busy stream reuses warm memory instead of asking malloc for a fresh
// buffer per read (and the kernel for fresh pages when malloc has given the
// old ones back).
//
// At most `max_idle` buffers wait for reuse; the rest are freed, so what the
// recycler keeps is bounded. Thread safety: take() and the release of a buffer
// may happen on any thread at once. Buffers may outlive the recycler.
class BufferRecycler {
public:
    BufferRecycler(std::size_t buffer_size, std::size_t max_idle);

    // A buffer of buffer_size() bytes, not zeroed; recycled when the last copy
    // of the pointer (or of an aliasing pointer made from it) is destroyed.
    std::shared_ptr<char[]> take();

    std::size_t buffer_size() const noexcept { return shelf_->buffer_size; }
    // Buffers waiting for reuse now.
    std::size_t idle_count() const;

private:
    struct Shelf {
        std::size_t buffer_size;
        std::size_t max_idle;
        mutable std::mutex mutex;
        std::vector<std::unique_ptr<char[]>> idle;

        void put_back(char* buffer) noexcept;
    };

    // Owned together with every buffer out, which puts itself back here.
    std::shared_ptr<Shelf> shelf_;
};

}  // namespace varnolink
