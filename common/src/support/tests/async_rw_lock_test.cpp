/*
 * Checks the coroutine read-write lock: readers overlap, a writer is alone, a waiting writer goes
 * ahead of readers that arrive after it, and a cancelled waiter leaves no claim behind. Apart from
 * the stress test, the test body takes guards through run_to_end, starts coroutines that may have
 * to wait, and calls settle before reading the flags or log they write. A waiter moves on when the
 * test unlocks a guard or emits on a cancellation signal; a guard inside a coroutine goes when the
 * coroutine ends.
 */
#include "support/async_rw_lock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/tests/coroutine_harness.hpp"

namespace varnolink {
namespace {

using testing::run_to_end;
using testing::settle;
using testing::spawn;

TEST(AsyncRwLock, ReadersShareAndAWriterExcludesEveryone) {
    net::io_context io;
    AsyncRwLock lock;
    auto r1 = run_to_end(io, lock.lock_shared());
    auto r2 = run_to_end(io, lock.lock_shared());  // both at once
    bool wrote = false;
    auto writer = spawn(io, [&]() -> net::awaitable<void> {
        auto g = co_await lock.lock();
        wrote = true;
    });
    settle(io);
    EXPECT_FALSE(wrote);
    // One of two readers leaving is not enough: r2 still holds its share, so the writer must keep
    // waiting.
    r1.unlock();
    settle(io);
    EXPECT_FALSE(wrote);
    r2.unlock();
    settle(io);
    EXPECT_TRUE(wrote);

    auto w = run_to_end(io, lock.lock());
    bool read = false;
    auto reader = spawn(io, [&]() -> net::awaitable<void> {
        auto g = co_await lock.lock_shared();
        read = true;
    });
    settle(io);
    EXPECT_FALSE(read);
    w.unlock();
    settle(io);
    EXPECT_TRUE(read);
}

TEST(AsyncRwLock, WaitingWriterHoldsBackLaterReaders) {
    net::io_context io;
    AsyncRwLock lock;
    std::vector<std::string> log;
    auto first_reader = run_to_end(io, lock.lock_shared());
    auto writer = spawn(io, [&]() -> net::awaitable<void> {
        auto g = co_await lock.lock();
        log.push_back("writer");
        // Gives up the thread once with the write lock held, so readers let in too early would log
        // between the two writer entries.
        co_await net::post(co_await net::this_coro::executor, net::use_awaitable);
        log.push_back("writer done");
    });
    settle(io);
    for (const char* name : {"reader a", "reader b"}) {
        spawn(io, [&, n = std::string(name)]() -> net::awaitable<void> {
            auto g = co_await lock.lock_shared();
            log.push_back(n);
        });
    }
    settle(io);
    EXPECT_TRUE(log.empty());  // the read lock is held, yet later readers wait behind the writer

    first_reader.unlock();
    settle(io);
    EXPECT_EQ(log, (std::vector<std::string>{"writer", "writer done", "reader a", "reader b"}));
}

// Readers arrive one after another, each while the previous one still holds the lock, so the
// lock is never free of readers. A writer that queues behind reader 5 must get in next.
TEST(AsyncRwLock, StreamOfReadersDoesNotStarveAWriter) {
    net::io_context io;
    AsyncRwLock lock;
    std::vector<int> log;  // reader index, or -1 for the writer
    constexpr int readers = 200;
    // A coroutine lambda reads its captures through the closure object, so writer and reader are
    // named locals that outlive the coroutines made from them.
    auto writer = [&]() -> net::awaitable<void> {
        auto g = co_await lock.lock();
        log.push_back(-1);
    };
    std::function<net::awaitable<void>(int)> reader = [&](int i) -> net::awaitable<void> {
        auto g = co_await lock.lock_shared();
        log.push_back(i);
        // Started before reader 6, so the writer asks for the lock first, while reader 5 still
        // holds it.
        if (i == 5) net::co_spawn(io, writer(), net::detached);
        if (i + 1 < readers) net::co_spawn(io, reader(i + 1), net::detached);
        // Keeps this guard until the next reader has asked for the lock, which is what leaves no
        // gap between readers.
        co_await net::post(co_await net::this_coro::executor, net::use_awaitable);
    };
    net::co_spawn(io, reader(0), net::detached);
    settle(io);
    ASSERT_EQ(log.size(), static_cast<std::size_t>(readers) + 1);
    // Readers 0 to 5 fill positions 0 to 5, so position 6 puts the writer right ahead of reader 6.
    EXPECT_EQ(std::find(log.begin(), log.end(), -1) - log.begin(), 6);
}

TEST(AsyncRwLock, CancelledWriterLetsTheReadersBehindItIn) {
    net::io_context io;
    AsyncRwLock lock;
    auto reader_holding = run_to_end(io, lock.lock_shared());
    net::cancellation_signal signal;
    bool wrote = false;
    auto writer = spawn(
        io,
        [&]() -> net::awaitable<void> {
            auto g = co_await lock.lock();
            wrote = true;
        },
        &signal);
    settle(io);
    bool read = false;
    // Queues behind the writer, so it has to wait although the lock is only read-locked.
    auto reader = spawn(io, [&]() -> net::awaitable<void> {
        auto g = co_await lock.lock_shared();
        read = true;
    });
    settle(io);
    EXPECT_FALSE(read);

    // Asio coroutines react only to terminal cancellation unless told otherwise, so a weaker type
    // would leave the writer waiting.
    signal.emit(net::cancellation_type::terminal);
    settle(io);
    EXPECT_EQ(writer->error_code(), net::error::operation_aborted);
    EXPECT_FALSE(wrote);
    EXPECT_TRUE(read);  // admitted while the first reader still holds the lock

    reader_holding.unlock();
    auto w = run_to_end(io, lock.lock());  // nothing left holding it
    EXPECT_TRUE(w.owns_lock());
}

TEST(AsyncRwLock, CancelledReaderNeverHoldsTheLock) {
    net::io_context io;
    AsyncRwLock lock;
    auto w = run_to_end(io, lock.lock());
    net::cancellation_signal signal;
    auto reader = spawn(
        io,
        [&]() -> net::awaitable<void> {
            auto g = co_await lock.lock_shared();
            ADD_FAILURE() << "cancelled reader got the lock";
        },
        &signal);
    settle(io);
    signal.emit(net::cancellation_type::terminal);
    settle(io);
    EXPECT_EQ(reader->error_code(), net::error::operation_aborted);
    w.unlock();
    auto again = run_to_end(io, lock.lock());  // would wait forever if a reader kept it
    EXPECT_TRUE(again.owns_lock());
}

// Readers and writers on four threads: a writer must always be alone, and every write counts.
TEST(AsyncRwLockStress, WritersAreAloneAcrossThreads) {
    constexpr int tasks = 16;
    constexpr int rounds = 300;
    net::io_context io;
    AsyncRwLock lock;
    std::atomic<int> readers_inside{0};
    std::atomic<int> writers_inside{0};
    std::atomic<bool> violated{false};
    // Not atomic: only write lock holders touch it before the threads are joined, so the lock
    // itself has to order the increments.
    long writes = 0;
    for (int t = 0; t < tasks; ++t) {
        // A strand per task keeps one task off two threads at once, while different tasks still
        // run in parallel.
        net::co_spawn(
            net::make_strand(io),
            [&, t]() -> net::awaitable<void> {
                auto ex = co_await net::this_coro::executor;
                for (int r = 0; r < rounds; ++r) {
                    if ((t + r) % 4 == 0) {
                        auto g = co_await lock.lock();
                        if (writers_inside++ != 0 || readers_inside != 0) violated = true;
                        co_await net::post(ex, net::use_awaitable);
                        ++writes;
                        --writers_inside;
                    } else {
                        auto g = co_await lock.lock_shared();
                        // Counting in before looking means that of a reader and a writer that
                        // overlap, the later one sees the other.
                        ++readers_inside;
                        if (writers_inside != 0) violated = true;
                        co_await net::post(ex, net::use_awaitable);
                        --readers_inside;
                    }
                }
            },
            net::detached);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back([&] { io.run(); });
    for (auto& t : threads) t.join();
    EXPECT_FALSE(violated);
    // Each task writes in every fourth round, 75 of its 300, so 16 tasks make 1200 writes.
    EXPECT_EQ(writes, long{tasks} * rounds / 4);
}

}  // namespace
}  // namespace varnolink
