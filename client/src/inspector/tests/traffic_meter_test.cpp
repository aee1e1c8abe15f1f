/*
 * These tests check a meter that keeps running totals and a 300-second history of traffic, one
 * entry per whole second. Every call receives its time as an argument, built by at() from a fixed
 * origin, so no test sleeps or depends on the real clock. Window entries are ordered oldest first
 * and stop before the second in progress, so index 299 is the last completed second. Percentiles
 * are checked both through the window and directly on nearest_rank_percentile.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "inspector/traffic_meter.hpp"

namespace varnolink {
namespace {

using namespace std::chrono_literals;
using Clock = TrafficMeter::Clock;

// A fixed point that each meter is built with, so second 0 in these tests starts exactly here.
const Clock::time_point origin = Clock::time_point{} + 1000h;

Clock::time_point at(std::chrono::milliseconds since_origin) {
    return origin + since_origin;
}

TEST(TrafficMeter, TotalsCountEveryStreamAndByte) {
    TrafficMeter meter(origin);
    meter.stream_opened();
    meter.stream_opened();
    meter.add_bytes_in(10, at(0ms));
    meter.add_bytes_out(7, at(1500ms));
    meter.add_bytes_in(5, at(2500ms));
    EXPECT_EQ(meter.totals().streams_open, 2u);
    // Finishing a stream is what counts it as a request: two were opened, one finished, so
    // requests is 1 and one stream stays open.
    meter.stream_finished(3ms, at(2600ms));
    const auto totals = meter.totals();
    EXPECT_EQ(totals.requests, 1u);
    EXPECT_EQ(totals.streams_open, 1u);
    EXPECT_EQ(totals.bytes_in, 15u);
    EXPECT_EQ(totals.bytes_out, 7u);
}

TEST(TrafficMeter, WindowHoldsTheWholeSecondsBeforeNowOldestFirst) {
    TrafficMeter meter(origin);
    meter.add_bytes_in(100, at(0ms));
    meter.add_bytes_in(1, at(999ms));
    meter.add_bytes_out(50, at(2000ms));
    // Finished out of order on purpose. Sorted they are 10, 20, 30; the median is the 2nd value,
    // 20, and the 95th percentile the 3rd, 30.
    for (auto d : {10ms, 30ms, 20ms}) meter.stream_finished(d, at(2100ms));
    meter.add_bytes_in(9, at(3000ms));  // the current second: not in the window yet

    // At 3.2 s the current second is 3, so index 299 is second 2 and index 297 is second 0, where
    // 100 and 1 add up to 101. Seconds without finished streams have no percentile, which is
    // nullopt and not zero.
    const auto window = meter.window(at(3200ms));
    ASSERT_EQ(window.requests.size(), 300u);
    ASSERT_EQ(window.p50_ms.size(), 300u);
    ASSERT_EQ(window.bytes_out.size(), 300u);
    // The last three entries are seconds 0, 1 and 2; everything before the start is empty.
    EXPECT_EQ(window.bytes_in[297], 101u);
    EXPECT_EQ(window.bytes_in[298], 0u);
    EXPECT_EQ(window.bytes_in[299], 0u);
    EXPECT_EQ(window.bytes_out[299], 50u);
    EXPECT_EQ(window.requests[299], 3u);
    EXPECT_EQ(window.p50_ms[299], std::optional<std::uint64_t>(20));
    EXPECT_EQ(window.p95_ms[299], std::optional<std::uint64_t>(30));
    EXPECT_EQ(window.requests[298], 0u);
    EXPECT_EQ(window.p50_ms[298], std::nullopt);
    EXPECT_EQ(window.p95_ms[0], std::nullopt);

    // A second later the current second has become the newest entry.
    const auto later = meter.window(at(4000ms));
    EXPECT_EQ(later.bytes_in[299], 9u);
    EXPECT_EQ(later.requests[298], 3u);
}

TEST(TrafficMeter, SlotsAreReusedAfterFiveMinutesWithoutMixingSeconds) {
    TrafficMeter meter(origin);
    meter.add_bytes_in(5, at(1000ms));
    meter.stream_finished(4ms, at(1000ms));
    // 300 seconds later the same slot serves second 301; second 1 has left the window.
    meter.add_bytes_in(7, at(301'000ms));
    meter.stream_finished(8ms, at(301'000ms));
    // The window now covers seconds 2 to 301. The sums below show that second 1's figures neither
    // leaked into second 301 nor appear at another index.
    const auto window = meter.window(at(302'000ms));
    EXPECT_EQ(window.bytes_in[299], 7u);
    EXPECT_EQ(window.requests[299], 1u);
    EXPECT_EQ(window.p50_ms[299], std::optional<std::uint64_t>(8));
    std::uint64_t requests = 0;
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < 300; ++i) {
        requests += window.requests[i];
        bytes += window.bytes_in[i];
    }
    EXPECT_EQ(requests, 1u);
    EXPECT_EQ(bytes, 7u);
    // After a long quiet spell the old figures are gone, not shown as current.
    const auto quiet = meter.window(at(900'000ms));
    for (std::size_t i = 0; i < 300; ++i) {
        EXPECT_EQ(quiet.requests[i], 0u);
        EXPECT_EQ(quiet.bytes_in[i], 0u);
    }
}

// The result is always one of the values: the one at rank p/100 times the count, rounded up, after
// sorting. For {10, 20}, p50 is rank 1, giving 10, and p95 is rank 1.9 rounded up to 2, giving 20.
// No values give nullopt.
TEST(TrafficMeter, NearestRankPercentiles) {
    struct Case {
        std::vector<std::uint64_t> values;
        std::optional<std::uint64_t> p50;
        std::optional<std::uint64_t> p95;
    };
    const Case cases[] = {
        {{}, std::nullopt, std::nullopt},
        {{7}, 7, 7},
        {{10, 20}, 10, 20},
        {{3, 1, 2}, 2, 3},
        {{5, 5, 5, 5}, 5, 5},
        {[] {
             std::vector<std::uint64_t> v;
             for (std::uint64_t i = 100; i >= 1; --i) v.push_back(i);
             return v;
         }(),
         50, 95},
    };
    for (const auto& c : cases) {
        auto values = c.values;
        EXPECT_EQ(nearest_rank_percentile(values, 50), c.p50) << c.values.size();
        // Restored from the case so the second call does not depend on what the first did to the
        // vector.
        values = c.values;
        EXPECT_EQ(nearest_rank_percentile(values, 95), c.p95) << c.values.size();
    }
}

TEST(TrafficMeter, ManySecondsWorthOfStreamsKeepACountAndASample) {
    TrafficMeter meter(origin);
    // Three times the sample size in one second: the request count must stay exact even though
    // only a sample of durations is kept for the percentiles.
    const std::size_t n = TrafficMeter::duration_sample_size * 3;
    for (std::size_t i = 0; i < n; ++i) meter.stream_finished(i % 2 ? 100ms : 1ms, at(500ms));
    const auto window = meter.window(at(1000ms));
    EXPECT_EQ(window.requests[299], n);
    // Half the durations are 1 ms, half 100 ms: the sample's median is one of the two and its
    // 95th percentile is 100.
    ASSERT_TRUE(window.p50_ms[299]);
    EXPECT_TRUE(*window.p50_ms[299] == 1 || *window.p50_ms[299] == 100);
    EXPECT_EQ(window.p95_ms[299], std::optional<std::uint64_t>(100));
}

TEST(TrafficMeter, ConcurrentAdditionsAreAllCounted) {
    TrafficMeter meter(origin);
    constexpr int threads = 4;
    constexpr int per_thread = 50'000;
    {
        std::vector<std::jthread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&meter] {
                for (int i = 0; i < per_thread; ++i) {
                    // Times run through 0 to 1999 ms again and again, so threads keep switching
                    // between seconds 0 and 1, and an earlier second can come after a later one.
                    meter.add_bytes_in(3, at(std::chrono::milliseconds(i % 2000)));
                    meter.add_bytes_out(1, at(1500ms));
                }
            });
        }
    }
    const auto window = meter.window(at(2000ms));
    EXPECT_EQ(meter.totals().bytes_in, 3u * threads * per_thread);
    // Seconds 0 and 1 sit at indexes 298 and 299 and together must hold 3 * 4 * 50'000 = 600'000
    // bytes; one lost update would make the sum fall short.
    EXPECT_EQ(window.bytes_in[298] + window.bytes_in[299], 3u * threads * per_thread);
    EXPECT_EQ(window.bytes_out[299], 1u * threads * per_thread);
}

}  // namespace
}  // namespace varnolink
