/*
 * Checks AsyncMutex through coroutines that compete for one lock: queue order, cancellation before
 * and after the hand-over, release from a foreign thread, and exclusion under real parallelism.
 * The single-threaded tests first take the lock themselves, so that later lockers have to queue,
 * and then release it at a chosen moment. A final try_lock in several of them shows that no waiter
 * kept the lock.
 */
#include "support/async_mutex.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <memory>
#include <thread>
#include <vector>

#include "support/tests/coroutine_harness.hpp"

namespace varnolink {
namespace {

using testing::run_to_end;
using testing::settle;
using testing::spawn;

TEST(AsyncMutex, WaitersGetTheLockInArrivalOrder) {
    net::io_context io;
    AsyncMutex mutex;
    auto held = run_to_end(io, mutex.lock());
    std::vector<int> order;
    for (int i = 0; i < 5; ++i) {
        // Mutex, vector and index are parameters rather than captures: the coroutine frame keeps
        // its parameters, while captures would die with this temporary lambda.
        spawn(io, [](AsyncMutex& m, std::vector<int>& order, int i) -> net::awaitable<void> {
            auto guard = co_await m.lock();
            order.push_back(i);
            // Yield while holding: nobody else may get in meanwhile.
            co_await net::post(co_await net::this_coro::executor, net::use_awaitable);
            order.push_back(i);
        }(mutex, order, i));
        // Lets coroutine i reach the queue before i + 1 is started, so arrival order is the loop
        // order.
        settle(io);
    }
    EXPECT_TRUE(order.empty());
    EXPECT_FALSE(mutex.try_lock());
    held.unlock();
    settle(io);
    // Each index appears twice in a row because its second push follows the yield; an overlap
    // would give something like 0, 1, 0, 1.
    EXPECT_EQ(order, (std::vector<int>{0, 0, 1, 1, 2, 2, 3, 3, 4, 4}));
    EXPECT_TRUE(mutex.try_lock());
}

TEST(AsyncMutex, CancelledWaiterNeverHoldsTheLock) {
    net::io_context io;
    AsyncMutex mutex;
    auto held = run_to_end(io, mutex.lock());
    net::cancellation_signal signal;
    bool acquired = false;
    auto cancelled = spawn(
        io,
        [&]() -> net::awaitable<void> {
            auto guard = co_await mutex.lock();
            acquired = true;
        },
        &signal);
    int next_ran = 0;
    auto next = spawn(io, [&]() -> net::awaitable<void> {
        auto guard = co_await mutex.lock();
        ++next_ran;
    });
    settle(io);

    signal.emit(net::cancellation_type::terminal);
    settle(io);
    ASSERT_TRUE(cancelled->done);
    EXPECT_EQ(cancelled->error_code(), net::error::operation_aborted);
    // Removing the waiter ahead must not pass the lock on while it is still held.
    EXPECT_FALSE(next->done);

    held.unlock();
    settle(io);
    EXPECT_FALSE(acquired);
    // The unlock has to skip the cancelled entry and reach the waiter queued behind it.
    EXPECT_EQ(next_ran, 1);
    EXPECT_TRUE(mutex.try_lock());  // nobody kept it
}

TEST(AsyncMutex, CancellationAfterTheHandOverStillReleasesTheLock) {
    net::io_context io;
    AsyncMutex mutex;
    auto held = run_to_end(io, mutex.lock());
    net::cancellation_signal signal;
    bool acquired = false;
    auto waiter = spawn(
        io,
        [&]() -> net::awaitable<void> {
            auto guard = co_await mutex.lock();
            acquired = true;
        },
        &signal);
    settle(io);
    held.unlock();  // ownership passes to the waiter; its resumption is still queued
    // Emitted before the io_context runs again, so the cancellation meets a waiter that already
    // owns the lock. The wait must still succeed, since dropping the guard is what frees the
    // mutex.
    signal.emit(net::cancellation_type::terminal);
    settle(io);
    EXPECT_TRUE(waiter->done);
    EXPECT_TRUE(acquired);
    EXPECT_TRUE(mutex.try_lock());
}

TEST(AsyncMutex, LosingBranchOfAWaitForEitherLeavesTheLockFree) {
    using namespace net::experimental::awaitable_operators;
    net::io_context io;
    AsyncMutex mutex;
    auto held = run_to_end(io, mutex.lock());
    const auto winner = run_to_end(io, [&]() -> net::awaitable<std::size_t> {
        // The lock is held, so the post finishes first and gives index 1; the operator then
        // cancels the pending lock().
        auto result = co_await (mutex.lock() ||
                                net::post(co_await net::this_coro::executor, net::use_awaitable));
        co_return result.index();
    });
    EXPECT_EQ(winner, 1u);
    held.unlock();
    // Had the abandoned waiter stayed queued, unlock() would have given it the lock and this would
    // fail.
    EXPECT_TRUE(mutex.try_lock());
}

TEST(AsyncMutex, GuardMayBeReleasedOnAnotherThread) {
    net::io_context io;
    AsyncMutex mutex;
    auto held = run_to_end(io, mutex.lock());
    bool acquired = false;
    auto waiter = spawn(io, [&]() -> net::awaitable<void> {
        auto guard = co_await mutex.lock();
        acquired = true;
    });
    settle(io);
    std::thread([g = std::move(held)]() mutable { g.unlock(); }).join();
    // An io_context that ran out of work stays stopped, and run() would return at once without
    // this.
    io.restart();
    io.run();
    EXPECT_TRUE(acquired);
}

// Coroutines on four threads update an unprotected counter only under the mutex, yielding
// inside the critical section; any overlap loses an increment or trips the in-use flag.
TEST(AsyncMutexStress, ExcludesAcrossThreads) {
    constexpr int tasks = 16;
    constexpr int rounds = 500;
    net::io_context io;
    AsyncMutex mutex;
    long counter = 0;
    // Deliberately not atomic, like the counter: only the mutex orders the accesses between
    // threads.
    bool inside = false;
    bool overlap = false;
    for (int t = 0; t < tasks; ++t) {
        // Each task gets its own strand, so the strands do not keep the tasks apart from each
        // other.
        net::co_spawn(
            net::make_strand(io),
            [&]() -> net::awaitable<void> {
                for (int r = 0; r < rounds; ++r) {
                    auto guard = co_await mutex.lock();
                    if (inside) overlap = true;
                    inside = true;
                    const long seen = counter;
                    // Yields between reading and writing the counter in rounds 0, 8, up to 496,
                    // which is 63 times per task, to widen the window for an overlap.
                    if (r % 8 == 0) {
                        co_await net::post(co_await net::this_coro::executor, net::use_awaitable);
                    }
                    counter = seen + 1;
                    inside = false;
                }
            },
            net::detached);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back([&] { io.run(); });
    for (auto& t : threads) t.join();
    EXPECT_FALSE(overlap);
    // 16 tasks of 500 rounds make 8000; a lost increment leaves less.
    EXPECT_EQ(counter, long{tasks} * rounds);
}

}  // namespace
}  // namespace varnolink
