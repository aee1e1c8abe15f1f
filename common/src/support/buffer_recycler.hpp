#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace varnolink {

// Hands out buffers of one size and takes them back when their last owner lets
// go, so a busy stream reuses warm memory instead of asking malloc for a fresh
// buffer per read (and the kernel for fresh pages when malloc has given the
// old ones back). The buffer and its shared count are one block, recycled
// whole: taking a buffer allocates nothing once blocks are waiting.
//
// At most `max_idle` blocks wait for reuse; the rest are freed, so what the
// recycler keeps is bounded. Thread safety: take() and the release of a buffer
// may happen on any thread at once. Buffers may outlive the recycler.
class BufferRecycler {
public:
    BufferRecycler(std::size_t buffer_size, std::size_t max_idle);

    // A buffer of buffer_size() bytes, not zeroed; recycled when the last copy
    // of the pointer (or of an aliasing pointer made from it) is destroyed.
    std::shared_ptr<char[]> take();

    std::size_t buffer_size() const noexcept { return buffer_size_; }
    // Blocks waiting for reuse now.
    std::size_t idle_count() const;

private:
    class Shelf;
    template <class T>
    struct ShelfAllocator;

    std::size_t buffer_size_;
    // Owned together with every block out, which goes back here.
    std::shared_ptr<Shelf> shelf_;
};

}  // namespace varnolink
