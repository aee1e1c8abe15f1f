/*
 * Checks when a census runs the callback given to create: once after the last presence of a burst
 * has ended, and only if the burst had reached the given size. The tests hold Presence objects to
 * keep streams alive and end them by destruction or assignment, on one thread or many. Each
 * counter is declared before its census, so the reference captured by the callback outlives it.
 */
#include "agent/stream_census.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace varnolink {
namespace {

struct CensusCase {
    const char* name;
    std::vector<std::size_t> bursts;  // streams alive at once, each burst ended before the next
    int releases;
};

class StreamCensusTest : public testing::TestWithParam<CensusCase> {};

TEST_P(StreamCensusTest, ReleasesOnceAfterEachBurstThatReachedTheSize) {
    int releases = 0;
    // With a size of 4, the bursts {9, 1, 5} release twice: 9 and 5 reach it, 1 does not.
    auto census = StreamCensus::create(4, [&] { ++releases; });
    for (const std::size_t size : GetParam().bursts) {
        const int before = releases;
        // Destroyed at the end of each loop pass, which ends the burst; its release therefore
        // shows up only in the next pass's `before` or in the final count.
        std::vector<StreamCensus::Presence> alive;
        for (std::size_t i = 0; i < size; ++i) alive.push_back(census->enter());
        EXPECT_EQ(releases, before) << "released while the burst was alive";
    }
    EXPECT_EQ(releases, GetParam().releases);
}

INSTANTIATE_TEST_SUITE_P(Bursts, StreamCensusTest,
                         testing::Values(CensusCase{"NoStreams", {}, 0},
                                         CensusCase{"SmallOnes", {1, 2, 3, 1}, 0},
                                         CensusCase{"OneBurst", {4}, 1},
                                         CensusCase{"TwoBursts", {9, 1, 5}, 2},
                                         CensusCase{"SmallOnesAddUpToNothing", {3, 3, 3, 3}, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StreamCensus, NoReleaseWhileAnyStreamOfTheBurstIsAlive) {
    int releases = 0;
    auto census = StreamCensus::create(2, [&] { ++releases; });
    auto first = census->enter();
    {
        auto second = census->enter();
        auto third = census->enter();
    }
    EXPECT_EQ(releases, 0);
    first = StreamCensus::Presence();  // assigning over a presence ends it
    EXPECT_EQ(releases, 1);
}

TEST(StreamCensus, MovedPresenceCountsOnce) {
    int releases = 0;
    auto census = StreamCensus::create(1, [&] { ++releases; });
    {
        auto a = census->enter();
        // The moved-from a and b are destroyed along with c, and must not end the stream again.
        StreamCensus::Presence b(std::move(a));
        StreamCensus::Presence c;
        c = std::move(b);
    }
    EXPECT_EQ(releases, 1);
}

TEST(StreamCensus, StreamsEndingOnManyThreadsReleaseExactlyOnce) {
    // Atomic because the callback runs on whichever thread ends the last presence.
    std::atomic<int> releases{0};
    auto census = StreamCensus::create(64, [&] { ++releases; });
    std::vector<StreamCensus::Presence> alive;
    for (int i = 0; i < 64; ++i) alive.push_back(census->enter());
    std::vector<std::thread> threads;
    for (auto& presence : alive) {
        threads.emplace_back([p = std::move(presence)]() mutable { p = StreamCensus::Presence(); });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(releases.load(), 1);
}

}  // namespace
}  // namespace varnolink
