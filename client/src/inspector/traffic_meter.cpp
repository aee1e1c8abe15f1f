/*
 * Keeps traffic figures as running totals and as a ring of one-second slots, where second s lives
 * at index s % window_seconds. Byte slots are lock-free and carry a tag of their second, so old
 * contents are recognised instead of being cleared by a timer. Stream durations gather in one
 * sample under the mutex; the first stream end of a later second, or a window() call, folds that
 * sample into the ring as a count and two percentiles.
 */
#include "inspector/traffic_meter.hpp"

#include <algorithm>

namespace varnolink {
namespace {

// A mask of the n lowest bits: low_bits(3) is 7. n must stay below 64, because a shift by the full
// width is undefined.
constexpr std::uint64_t low_bits(int n) {
    return (std::uint64_t{1} << n) - 1;
}

}  // namespace

// Keeps 24 bits of the second, so a tag repeats only after 16,777,216 seconds, about 194 days.
std::uint64_t TrafficMeter::ByteSlot::tag_of(std::int64_t second) noexcept {
    return static_cast<std::uint64_t>(second) & low_bits(tag_bits);
}

void TrafficMeter::ByteSlot::add(std::int64_t second, std::uint64_t n) noexcept {
    const std::uint64_t tag = tag_of(second);
    std::uint64_t old = packed_.load(std::memory_order_relaxed);
    for (;;) {
        // Tags are compared modulo 2^24, and a difference below 2^23 means the slot is ahead.
        // Seconds 305 and 605 share index 5: adding for 305 to a slot tagged 605 gives 300, so the
        // bytes are dropped from the ring. The other way round gives 16,776,916, so the slot is
        // taken over and its count restarts at n.
        const std::uint64_t old_tag = old >> count_bits;
        std::uint64_t count = n;
        if (old_tag == tag) {
            // The count stops at 2^40 - 1, as a carry would change the tag above it.
            count = std::min(low_bits(count_bits), (old & low_bits(count_bits)) + n);
        } else if (((old_tag - tag) & low_bits(tag_bits)) < (std::uint64_t{1} << (tag_bits - 1))) {
            // A later second already took the slot (this addition was held up for minutes):
            // it is in the totals, but no longer in the window.
            return;
        }
        const std::uint64_t desired = (tag << count_bits) | std::min(count, low_bits(count_bits));
        // A failed exchange reloads `old`, so the next round decides afresh from what the other
        // thread wrote. Relaxed order is enough because tag and count travel in one word.
        if (packed_.compare_exchange_weak(old, desired, std::memory_order_relaxed)) return;
    }
}

// A slot that holds another second reads as 0, which is how a second without traffic shows up when
// its slot still has figures from an earlier lap.
std::uint64_t TrafficMeter::ByteSlot::read(std::int64_t second) const noexcept {
    const std::uint64_t tag = tag_of(second);
    const std::uint64_t packed = packed_.load(std::memory_order_relaxed);
    return (packed >> count_bits) == tag ? packed & low_bits(count_bits) : 0;
}

TrafficMeter::TrafficMeter(Clock::time_point origin) : origin_(origin) {
    sample_.reserve(duration_sample_size);
}

// Times before the origin count as second 0, which keeps the ring index from going negative.
// Fractions are cut off: 2.9 s is second 2.
std::int64_t TrafficMeter::second_of(Clock::time_point t) const noexcept {
    return std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::seconds>(t - origin_).count());
}

void TrafficMeter::stream_opened() noexcept {
    streams_open_.fetch_add(1, std::memory_order_relaxed);
}

void TrafficMeter::ByteCounter::add(std::int64_t second, std::size_t n) noexcept {
    total.fetch_add(n, std::memory_order_relaxed);
    seconds[static_cast<std::size_t>(second) % window_seconds].add(second, n);
}

void TrafficMeter::add_bytes_in(std::size_t n, Clock::time_point now) noexcept {
    bytes_in_.add(second_of(now), n);
}

void TrafficMeter::add_bytes_out(std::size_t n, Clock::time_point now) noexcept {
    bytes_out_.add(second_of(now), n);
}

void TrafficMeter::stream_finished(std::chrono::milliseconds duration, Clock::time_point now) {
    requests_.fetch_add(1, std::memory_order_relaxed);
    streams_open_.fetch_sub(1, std::memory_order_relaxed);
    const auto ms = static_cast<std::uint64_t>(std::max<std::int64_t>(0, duration.count()));
    const std::int64_t second = second_of(now);

    std::lock_guard lock(mutex_);
    // A stream whose clock was read just before another thread moved on to the next second
    // counts in the newer one: a few microseconds off, never lost.
    if (second > sample_second_) {
        // -1 marks that no sample is open, so there is nothing to fold.
        if (sample_second_ >= 0) fold_sample();
        sample_second_ = second;
    }
    // Counts streams beyond the sample's capacity too; it is both the reported request count and
    // the range of the random pick below.
    ++sample_requests_;
    if (sample_.size() < duration_sample_size) {
        sample_.push_back(ms);
        return;
    }
    // Reservoir sampling: every duration of the second is kept with the same chance.
    random_state_ ^= random_state_ << 13;
    // These shifts and xors never turn a nonzero state into zero, so the nonzero seed keeps the
    // generator running.
    random_state_ ^= random_state_ >> 7;
    random_state_ ^= random_state_ << 17;
    // For the 5000th stream the pick is 0 to 4999, and only a pick below 4096 replaces an entry.
    // The count is at least 4097 here, so the modulo never divides by zero.
    const std::uint64_t pick = random_state_ % sample_requests_;
    if (pick < duration_sample_size) sample_[static_cast<std::size_t>(pick)] = ms;
}

// The percentile calls reorder sample_, which does no harm because it is cleared right after.
// clear() keeps the reserved capacity.
void TrafficMeter::fold_sample() {
    RequestSlot& slot = request_slots_[static_cast<std::size_t>(sample_second_) % window_seconds];
    slot.second = sample_second_;
    slot.requests = sample_requests_;
    slot.p50_ms = nearest_rank_percentile(sample_, 50).value_or(0);
    slot.p95_ms = nearest_rank_percentile(sample_, 95).value_or(0);
    sample_.clear();
    sample_requests_ = 0;
    sample_second_ = -1;
}

// The four loads are independent, so with streams running the figures can come from slightly
// different moments.
TrafficMeter::Totals TrafficMeter::totals() const noexcept {
    return {.requests = requests_.load(std::memory_order_relaxed),
            .streams_open = streams_open_.load(std::memory_order_relaxed),
            .bytes_in = bytes_in_.total.load(std::memory_order_relaxed),
            .bytes_out = bytes_out_.total.load(std::memory_order_relaxed)};
}

TrafficMeter::Window TrafficMeter::window(Clock::time_point now) {
    const std::int64_t current = second_of(now);
    Window window;
    window.requests.reserve(window_seconds);
    window.p50_ms.reserve(window_seconds);
    window.p95_ms.reserve(window_seconds);
    window.bytes_in.reserve(window_seconds);
    window.bytes_out.reserve(window_seconds);

    std::lock_guard lock(mutex_);
    // Only a second that is already over is folded; the current one can still gain streams.
    if (sample_second_ >= 0 && sample_second_ < current) fold_sample();
    // With current at 10 this runs from -290 to 9: the negative seconds give empty entries and 0
    // to 9 are looked up.
    for (std::int64_t second = current - static_cast<std::int64_t>(window_seconds);
         second < current; ++second) {
        // Seconds before the meter started are empty.
        const auto index =
            static_cast<std::size_t>(std::max<std::int64_t>(second, 0)) % window_seconds;
        const RequestSlot& slot = request_slots_[index];
        // The stored second must match, or a slot left from 300 seconds earlier would be reported
        // as this one.
        if (second >= 0 && slot.second == second && slot.requests > 0) {
            window.requests.push_back(slot.requests);
            window.p50_ms.emplace_back(slot.p50_ms);
            window.p95_ms.emplace_back(slot.p95_ms);
        } else {
            window.requests.push_back(0);
            window.p50_ms.emplace_back();
            window.p95_ms.emplace_back();
        }
        // The mutex does not cover the byte slots; add() may change them during this loop.
        window.bytes_in.push_back(second >= 0 ? bytes_in_.seconds[index].read(second) : 0);
        window.bytes_out.push_back(second >= 0 ? bytes_out_.seconds[index].read(second) : 0);
    }
    return window;
}

// Partial sorting is enough, as only the element at the wanted rank has to be in place.
std::optional<std::uint64_t> nearest_rank_percentile(std::vector<std::uint64_t>& values,
                                                     unsigned p) {
    if (values.empty()) return std::nullopt;
    // Rank ceil(p/100 * n), counted from 1.
    const std::size_t rank = (p * values.size() + 99) / 100;
    // For 10 values, p = 50 gives (500 + 99) / 100 = 5, the fifth smallest, and p = 95 gives rank
    // 10, the largest. The iterator is rank - 1 because ranks count from 1.
    const auto nth =
        values.begin() + static_cast<std::ptrdiff_t>(std::max<std::size_t>(rank, 1) - 1);
    std::nth_element(values.begin(), nth, values.end());
    return *nth;
}

}  // namespace varnolink
