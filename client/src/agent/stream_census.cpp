/*
 * Counts live members through move-only handles and runs the release callback when the last one
 * leaves after a large enough peak; the leaving handle's shared pointer keeps the census alive
 * during that call.
 */
#include "agent/stream_census.hpp"

#include <utility>

#include "support/free_memory.hpp"

namespace varnolink {

StreamCensus::Presence& StreamCensus::Presence::operator=(Presence&& other) noexcept {
    if (this != &other) {
        // The old membership ends first; the moved-from handle is left null, so its destructor
        // does not leave again.
        if (census_) census_->leave();
        census_ = std::move(other.census_);
    }
    return *this;
}

StreamCensus::Presence::~Presence() {
    if (census_) census_->leave();
}

std::shared_ptr<StreamCensus> StreamCensus::create(std::size_t burst,
                                                   std::function<void()> release) {
    if (!release) release = release_free_memory;
    return std::make_shared<StreamCensus>(PrivateTag{}, burst, std::move(release));
}

StreamCensus::Presence StreamCensus::enter() {
    {
        const std::lock_guard lock(mutex_);
        ++live_;
        if (live_ > peak_) peak_ = live_;
    }
    return Presence(shared_from_this());
}

void StreamCensus::leave() {
    {
        const std::lock_guard lock(mutex_);
        --live_;
        // With a burst of 32, a peak of 31 returns here at zero, while 32 goes on to release.
        if (live_ != 0 || peak_ < burst_) return;
        peak_ = 0;
    }
    // Outside the lock: a release walks the heap and may take a while.
    release_();
}

}  // namespace varnolink
