#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace varnolink {

// Counts a tunnel's traffic: running totals, and a ring of per-second figures for the last
// five minutes. Stream tasks call it for every chunk they forward, so the per-chunk calls take
// no lock: a relaxed atomic addition for the total and one compare-and-swap on the second's
// slot. Only the end of a stream takes a short mutex, for the duration sample of its second.
// Memory is fixed: the ring and one second's sample.
//
// Thread safety: every member may be called from any thread at once.
class TrafficMeter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t window_seconds = 300;
    // Durations kept for one second's percentiles; past this a random sample of this size
    // stands for them (exact below, an unbiased estimate above).
    static constexpr std::size_t duration_sample_size = 4096;

    struct Totals {
        std::uint64_t requests = 0;  // streams that have ended
        std::uint64_t streams_open = 0;
        std::uint64_t bytes_in = 0;   // written to the local service
        std::uint64_t bytes_out = 0;  // read from the local service and sent on
    };

    // One entry per whole second, oldest first; the last is the second just finished.
    struct Window {
        std::vector<std::uint64_t> requests;
        std::vector<std::optional<std::uint64_t>> p50_ms;  // absent: no stream ended then
        std::vector<std::optional<std::uint64_t>> p95_ms;
        std::vector<std::uint64_t> bytes_in;
        std::vector<std::uint64_t> bytes_out;
    };

    explicit TrafficMeter(Clock::time_point origin = Clock::now());
    TrafficMeter(const TrafficMeter&) = delete;
    TrafficMeter& operator=(const TrafficMeter&) = delete;

    void stream_opened() noexcept;
    void add_bytes_in(std::size_t n, Clock::time_point now = Clock::now()) noexcept;
    void add_bytes_out(std::size_t n, Clock::time_point now = Clock::now()) noexcept;
    // Counts the stream as one exchange that took `duration`, and no longer open.
    void stream_finished(std::chrono::milliseconds duration, Clock::time_point now = Clock::now());

    Totals totals() const noexcept;
    // The window_seconds whole seconds before the one `now` falls in.
    Window window(Clock::time_point now = Clock::now());

private:
    // Bytes of one second, tag and count packed into one word so that a chunk's addition is a
    // single compare-and-swap, and the first addition of a new second resets the slot.
    class ByteSlot {
    public:
        void add(std::int64_t second, std::uint64_t n) noexcept;
        std::uint64_t read(std::int64_t second) const noexcept;

    private:
        static constexpr int count_bits = 40;  // up to 1 TiB in one second
        static constexpr int tag_bits = 64 - count_bits;
        // Which second of the ring's wrap-around the slot holds.
        static std::uint64_t tag_of(std::int64_t second) noexcept;

        std::atomic<std::uint64_t> packed_{0};
    };

    // One direction's bytes: the running total and the ring of its seconds.
    struct ByteCounter {
        void add(std::int64_t second, std::size_t n) noexcept;

        std::atomic<std::uint64_t> total{0};
        std::array<ByteSlot, window_seconds> seconds;
    };

    struct RequestSlot {
        std::int64_t second = -1;
        std::uint64_t requests = 0;
        std::uint64_t p50_ms = 0;
        std::uint64_t p95_ms = 0;
    };

    std::int64_t second_of(Clock::time_point t) const noexcept;
    // Moves the sample of a finished second into its ring slot. Called with mutex_ held.
    void fold_sample();

    const Clock::time_point origin_;
    std::atomic<std::uint64_t> requests_{0};
    std::atomic<std::uint64_t> streams_open_{0};
    ByteCounter bytes_in_;
    ByteCounter bytes_out_;

    std::mutex mutex_;
    std::array<RequestSlot, window_seconds> request_slots_;  // guarded by mutex_
    std::int64_t sample_second_ = -1;                        // guarded by mutex_
    std::uint64_t sample_requests_ = 0;                      // guarded by mutex_
    std::vector<std::uint64_t> sample_;                      // guarded by mutex_
    std::uint64_t random_state_ = 0x9E3779B97F4A7C15ULL;     // guarded by mutex_
};

// The nearest-rank percentile (0 < p <= 100) of `values`, which it reorders; nullopt when empty.
std::optional<std::uint64_t> nearest_rank_percentile(std::vector<std::uint64_t>& values,
                                                     unsigned p);

}  // namespace varnolink
