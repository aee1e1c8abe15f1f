/*
 * Checks BatchQueue's order, capacity limit, wake-ups and two ways of ending. Most tests start
 * each push or pop as its own coroutine on a single thread, let the context settle, and then look
 * at a shared result to see whether the operation finished or is still waiting. The last test
 * instead runs several producers and one consumer over four threads, to check that nothing is lost
 * or reordered under real concurrency.
 */
#include "batch_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "support/tests/coroutine_harness.hpp"

namespace devrelay {
namespace {

using varnolink::testing::settle;
using varnolink::testing::spawn;

using Queue = BatchQueue<int>;

// Since more starts out true, a false value can only have come from a pop that completed.
struct Popped {
    std::vector<int> items;
    bool more = true;
};

// One pop(max) in its own coroutine; its result is read after the context settled.
std::shared_ptr<Popped> pop_into(net::io_context& io, const std::shared_ptr<Queue>& q,
                                 std::size_t max) {
    auto out = std::make_shared<Popped>();
    spawn(io, [q, out, max]() -> net::awaitable<void> {
        out->more = co_await q->pop(out->items, max);
    });
    return out;
}

// The result has three states: no value while the push is waiting, true once accepted, false when
// refused. Hence value_or(false) being true proves acceptance, and value_or(true) being false
// proves refusal; a push still waiting fails either check.
std::shared_ptr<std::optional<bool>> push(net::io_context& io, const std::shared_ptr<Queue>& q,
                                          int value) {
    auto result = std::make_shared<std::optional<bool>>();
    spawn(io, [q, result, value]() -> net::awaitable<void> { *result = co_await q->push(value); });
    return result;
}

TEST(BatchQueue, PopTakesEverythingQueuedInOrderUpToMax) {
    net::io_context io;
    auto q = Queue::create(8);
    for (int i = 1; i <= 5; ++i) push(io, q, i);
    settle(io);
    auto first = pop_into(io, q, 3);
    settle(io);
    auto second = pop_into(io, q, 64);
    settle(io);
    EXPECT_EQ(first->items, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(second->items, (std::vector<int>{4, 5}));
}

TEST(BatchQueue, FullQueueHoldsProducersBackInArrivalOrder) {
    net::io_context io;
    auto q = Queue::create(2);
    std::vector<std::shared_ptr<std::optional<bool>>> pushes;
    // With room for two, 1 and 2 are queued while 3, 4 and 5 wait.
    for (int i = 1; i <= 5; ++i) pushes.push_back(push(io, q, i));
    settle(io);
    EXPECT_TRUE(pushes[1]->has_value());
    EXPECT_FALSE(pushes[2]->has_value());  // waiting for room
    EXPECT_FALSE(pushes[4]->has_value());

    auto one = pop_into(io, q, 1);
    settle(io);
    EXPECT_EQ(one->items, std::vector<int>{1});
    EXPECT_EQ(pushes[2]->value_or(false), true);  // the earliest waiter got the room
    EXPECT_FALSE(pushes[3]->has_value());

    // The queue now holds 2 and 3. One pop takes just these although its max is 64; the room it
    // frees admits 4 and 5, which the next pop returns.
    auto rest = pop_into(io, q, 64);
    settle(io);
    auto last = pop_into(io, q, 64);
    settle(io);
    EXPECT_EQ(rest->items, (std::vector<int>{2, 3}));
    EXPECT_EQ(last->items, (std::vector<int>{4, 5}));
    for (auto& p : pushes) EXPECT_EQ(p->value_or(false), true);
}

TEST(BatchQueue, WaitingConsumerWakesOnPush) {
    net::io_context io;
    auto q = Queue::create(4);
    auto waiting = pop_into(io, q, 8);
    settle(io);
    EXPECT_TRUE(waiting->items.empty());
    push(io, q, 7);
    settle(io);
    EXPECT_EQ(waiting->items, std::vector<int>{7});
    EXPECT_TRUE(waiting->more);
}

// After close() the queued item is still delivered with more set to true, and only the pop that
// follows reports the end. The push waiting for room and the one made after closing are both
// refused.
TEST(BatchQueue, CloseDeliversWhatIsQueuedThenEnds) {
    net::io_context io;
    auto q = Queue::create(1);
    auto queued = push(io, q, 1);
    auto blocked = push(io, q, 2);
    settle(io);
    q->close();
    auto after = push(io, q, 3);
    settle(io);
    EXPECT_EQ(queued->value_or(false), true);
    EXPECT_EQ(blocked->value_or(true), false);  // refused, not queued
    EXPECT_EQ(after->value_or(true), false);
    auto drained = pop_into(io, q, 8);
    settle(io);
    auto ended = pop_into(io, q, 8);
    settle(io);
    EXPECT_EQ(drained->items, std::vector<int>{1});
    EXPECT_TRUE(drained->more);
    EXPECT_TRUE(ended->items.empty());
    EXPECT_FALSE(ended->more);
}

// Two queues are needed to have both kinds of waiter: a producer blocked on a full queue and a
// consumer blocked on an empty one. Unlike after close(), the item already queued is not
// delivered.
TEST(BatchQueue, AbortDropsEverythingAndWakesEveryone) {
    net::io_context io;
    auto full = Queue::create(1);
    push(io, full, 1);
    auto blocked = push(io, full, 2);
    auto empty = Queue::create(1);
    auto waiting = pop_into(io, empty, 8);
    settle(io);
    full->abort();
    empty->abort();
    auto nothing = pop_into(io, full, 8);
    settle(io);
    EXPECT_EQ(blocked->value_or(true), false);
    EXPECT_FALSE(waiting->more);
    EXPECT_TRUE(nothing->items.empty());
    EXPECT_FALSE(nothing->more);
}

TEST(BatchQueue, ManyThreadsLoseNothingAndKeepEachProducersOrder) {
    constexpr int producers = 4;
    constexpr int per_producer = 20000;
    net::io_context io;
    auto q = Queue::create(16);
    std::atomic<int> finished{0};
    for (int p = 0; p < producers; ++p) {
        net::co_spawn(
            net::make_strand(io),
            [q, p, &finished]() -> net::awaitable<void> {
                // Each value encodes its producer and position: with 20000 per producer, 45003 is
                // item 5003 of producer 2. The consumer recovers the producer by division and
                // compares the rest with its own count.
                for (int i = 0; i < per_producer; ++i) co_await q->push(p * per_producer + i);
                // The producer that finishes last closes the queue, when every push has completed,
                // so the close cannot refuse any value and the consumer's loop ends after
                // draining.
                if (++finished == producers) q->close();
            },
            net::detached);
    }
    std::map<int, int> next;  // producer -> next value expected from it
    std::size_t total = 0;
    bool in_order = true;
    net::co_spawn(
        net::make_strand(io),
        [&]() -> net::awaitable<void> {
            std::vector<int> batch;
            while (co_await q->pop(batch, 64)) {
                for (int v : batch) {
                    const int p = v / per_producer;
                    in_order = in_order && v == p * per_producer + next[p];
                    ++next[p];
                }
                total += batch.size();
                batch.clear();
            }
        },
        net::detached);
    // The threads start after all coroutines are spawned, because run() returns as soon as the
    // context has no work. Joining them makes the plain variables total and in_order readable here
    // without a lock.
    std::vector<std::thread> pool;
    for (int i = 0; i < 4; ++i) pool.emplace_back([&io] { io.run(); });
    for (auto& t : pool) t.join();
    EXPECT_EQ(total, std::size_t{producers * per_producer});
    EXPECT_TRUE(in_order);
}

}  // namespace
}  // namespace devrelay
