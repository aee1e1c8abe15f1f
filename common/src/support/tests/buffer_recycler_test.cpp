#include "support/buffer_recycler.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace varnolink {
namespace {

TEST(BufferRecycler, ABufferComesBackOnlyAfterItsLastOwnerLetsGo) {
    BufferRecycler recycler(16384, 4);
    auto first = recycler.take();
    char* const address = first.get();
    std::memset(address, 'a', 16384);
    // An aliasing pointer (how a frame's data holds a read buffer) keeps it out.
    std::shared_ptr<const char> view(first, first.get() + 100);
    first.reset();
    EXPECT_EQ(recycler.idle_count(), 0u);
    auto second = recycler.take();
    EXPECT_NE(second.get(), address) << "a buffer still in use was handed out again";
    view.reset();
    EXPECT_EQ(recycler.idle_count(), 1u);
    auto third = recycler.take();
    EXPECT_EQ(third.get(), address) << "a released buffer was not reused";
    EXPECT_EQ(recycler.idle_count(), 0u);
}

TEST(BufferRecycler, KeepsNoMoreThanItsLimitAndOutlivesNothing) {
    std::vector<std::shared_ptr<char[]>> out;
    {
        BufferRecycler recycler(4096, 3);
        for (int i = 0; i < 10; ++i) out.push_back(recycler.take());
        std::set<char*> distinct;
        for (const auto& buffer : out) distinct.insert(buffer.get());
        EXPECT_EQ(distinct.size(), 10u);
        for (int i = 0; i < 5; ++i) out.pop_back();
        EXPECT_EQ(recycler.idle_count(), 3u);
    }
    // The recycler is gone; the buffers still out stay usable and are freed
    // when released (the sanitizer builds check nothing leaks or is reused).
    for (auto& buffer : out) std::memset(buffer.get(), 'b', 4096);
    out.clear();
}

TEST(BufferRecycler, ReleasesFromOtherThreadsAreSafe) {
    BufferRecycler recycler(1024, 16);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&recycler, t] {
            for (int i = 0; i < 2000; ++i) {
                auto buffer = recycler.take();
                // Whoever holds a buffer has it alone: a double hand-out shows here.
                std::memset(buffer.get(), t, 1024);
                for (int j = 0; j < 1024; j += 97) ASSERT_EQ(buffer[j], static_cast<char>(t));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_LE(recycler.idle_count(), 16u);
}

}  // namespace
}  // namespace varnolink
