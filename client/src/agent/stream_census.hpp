#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace varnolink {

// Counts the stream tasks alive, so that the memory of a burst of streams goes
// back to the system once the last of them has ended. The allocator keeps what
// a burst freed for reuse; without this an idle client would hold on to its
// busiest moment's memory (measured: 1000 streams at once left 27 MB behind).
//
// Thread safety: enter() and the end of any Presence may happen on any thread.
class StreamCensus : public std::enable_shared_from_this<StreamCensus> {
    struct PrivateTag {};

public:
    // A burst is this many streams alive at once; fewer are not worth a release.
    static constexpr std::size_t default_burst = 32;

    // One stream task's membership: it leaves the census when destroyed.
    class Presence {
    public:
        Presence() = default;
        Presence(Presence&&) noexcept = default;
        Presence& operator=(Presence&& other) noexcept;
        Presence(const Presence&) = delete;
        Presence& operator=(const Presence&) = delete;
        ~Presence();

    private:
        friend class StreamCensus;
        explicit Presence(std::shared_ptr<StreamCensus> census) : census_(std::move(census)) {}
        std::shared_ptr<StreamCensus> census_;
    };

    // `release` runs (on the thread of the last stream to end) whenever the
    // census falls to zero after at least `burst` streams were alive at once.
    static std::shared_ptr<StreamCensus> create(std::size_t burst = default_burst,
                                                std::function<void()> release = {});
    StreamCensus(PrivateTag, std::size_t burst, std::function<void()> release)
        : burst_(burst), release_(std::move(release)) {}

    Presence enter();

private:
    void leave();

    const std::size_t burst_;
    const std::function<void()> release_;
    std::mutex mutex_;
    std::size_t live_ = 0;  // guarded by mutex_
    std::size_t peak_ = 0;  // guarded by mutex_; most alive at once since the last release
};

}  // namespace varnolink
