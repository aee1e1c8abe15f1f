/*
 * Checks the bounded channel from both ends: items arrive in send order, a full buffer makes send
 * wait and try_send refuse, and the stream ends once the senders are gone or the receiver has shut
 * it. In the single-threaded tests spawn starts a coroutine that may block, settle lets it get as
 * far as it can, and its TaskState then tells whether it is done. Copies of a sender count
 * separately, so tests that need the end also move their own sender into a scope that closes at
 * once. The two stress tests compare what was sent with what arrived across four threads.
 */
#include "support/bounded_channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/tests/coroutine_harness.hpp"

namespace varnolink {
namespace {

using testing::run_to_end;
using testing::settle;
using testing::spawn;

TEST(BoundedChannel, DeliversInSendOrderThroughASmallBuffer) {
    net::io_context io;
    auto channel = make_bounded_channel<int>(3);
    auto& tx = channel.first;
    auto& rx = channel.second;
    // The sender is a parameter, not a capture, because parameters live in the coroutine frame
    // while the closure here is a temporary. Moving the only sender in also means that the channel
    // ends when the producer does, which stops the receive loop below.
    auto producer = spawn(io, [](ChannelSender<int> tx) -> net::awaitable<void> {
        for (int i = 0; i < 100; ++i) EXPECT_TRUE(co_await tx.send(i));
    }(std::move(tx)));
    const auto received = run_to_end(io, [&]() -> net::awaitable<std::vector<int>> {
        std::vector<int> got;
        while (auto item = co_await rx.recv()) got.push_back(*item);
        co_return got;
    });
    std::vector<int> expected(100);
    for (int i = 0; i < 100; ++i) expected[i] = i;
    EXPECT_EQ(received, expected);
    EXPECT_TRUE(producer->done);
    EXPECT_FALSE(producer->error);
}

TEST(BoundedChannel, FullChannelHoldsSendersBackInArrivalOrder) {
    net::io_context io;
    auto channel = make_bounded_channel<std::string>(2);
    auto& tx = channel.first;
    auto& rx = channel.second;
    EXPECT_TRUE(tx.try_send("a"));
    EXPECT_TRUE(tx.try_send("b"));
    EXPECT_FALSE(tx.try_send("refused"));  // full: dropped, not queued

    std::vector<std::shared_ptr<testing::TaskState>> senders;
    for (const char* value : {"c", "d", "e"}) {
        senders.push_back(
            spawn(io, [](ChannelSender<std::string> tx, std::string v) -> net::awaitable<void> {
                EXPECT_TRUE(co_await tx.send(std::move(v)));
            }(tx, value)));
        settle(io);  // each sender blocks before the next one arrives
    }
    for (const auto& s : senders) EXPECT_FALSE(s->done);

    // Each receive makes room for exactly one blocked sender, the earliest.
    std::vector<std::string> got;
    for (std::size_t i = 0; i < 5; ++i) {
        got.push_back(*run_to_end(io, rx.recv()));
        settle(io);
        // Receiving "a" (i = 0) lets in "c" only, "b" lets in "d" and "c" lets in "e"; after that
        // nobody is blocked, so the count stays at 3.
        const std::size_t released = i < 3 ? i + 1 : 3;
        for (std::size_t s = 0; s < senders.size(); ++s) EXPECT_EQ(senders[s]->done, s < released);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

TEST(BoundedChannel, TryRecvTakesWhatIsQueuedWithoutWaiting) {
    net::io_context io;
    auto channel = make_bounded_channel<int>(2);
    auto& tx = channel.first;
    auto& rx = channel.second;
    EXPECT_EQ(rx.try_recv(), std::nullopt);  // empty: nothing, and no wait
    EXPECT_TRUE(tx.try_send(1));
    EXPECT_TRUE(tx.try_send(2));
    // Gets a copy of tx that dies with the coroutine, so later the test's own tx is the last
    // sender.
    auto blocked = spawn(io, [](ChannelSender<int> tx) -> net::awaitable<void> {
        EXPECT_TRUE(co_await tx.send(3));
    }(tx));
    settle(io);
    EXPECT_FALSE(blocked->done);

    // Taking one makes room for the blocked sender, as recv() does.
    EXPECT_EQ(rx.try_recv(), 1);
    settle(io);
    EXPECT_TRUE(blocked->done);
    EXPECT_EQ(rx.try_recv(), 2);
    EXPECT_EQ(rx.try_recv(), 3);
    EXPECT_EQ(rx.try_recv(), std::nullopt);
    { auto gone = std::move(tx); }
    EXPECT_EQ(rx.try_recv(), std::nullopt);  // ended: still nothing
    // try_recv gives nullopt for empty and for ended alike; recv tells them apart, as it would
    // wait on a channel that is only empty.
    EXPECT_EQ(run_to_end(io, rx.recv()), std::nullopt);
}

TEST(BoundedChannel, EndsOnlyAfterTheLastSenderIsGoneAndTheQueueIsDrained) {
    net::io_context io;
    auto channel = make_bounded_channel<int>(4);
    auto& tx = channel.first;
    auto& rx = channel.second;
    auto second = std::make_unique<ChannelSender<int>>(tx);
    EXPECT_TRUE(tx.try_send(1));
    EXPECT_TRUE(second->try_send(2));
    { auto gone = std::move(tx); }

    EXPECT_EQ(run_to_end(io, rx.recv()), 1);
    EXPECT_EQ(run_to_end(io, rx.recv()), 2);

    // One sender is still alive: the receiver waits rather than ending.
    std::optional<int> last = 99;
    auto waiting = spawn(io, [&]() -> net::awaitable<void> { last = co_await rx.recv(); });
    settle(io);
    EXPECT_FALSE(waiting->done);

    // Destroying the last sender has to wake the receiver that is already waiting, not just end
    // later receives.
    second.reset();
    settle(io);
    EXPECT_TRUE(waiting->done);
    EXPECT_EQ(last, std::nullopt);
    EXPECT_EQ(run_to_end(io, rx.recv()), std::nullopt);  // stays ended
}

TEST(BoundedChannel, SendsFailOnceTheReceiverIsGone) {
    net::io_context io;
    auto channel = make_bounded_channel<int>(1);
    auto& tx = channel.first;
    auto& rx = channel.second;
    EXPECT_TRUE(tx.try_send(1));
    bool blocked_result = true;
    auto blocked =
        spawn(io, [&]() -> net::awaitable<void> { blocked_result = co_await tx.send(2); });
    settle(io);
    EXPECT_FALSE(blocked->done);

    { auto gone = std::move(rx); }
    settle(io);
    EXPECT_TRUE(blocked->done);
    EXPECT_FALSE(blocked_result);
    EXPECT_FALSE(tx.try_send(3));
    EXPECT_FALSE(run_to_end(io, tx.send(4)));
}

TEST(BoundedChannel, CloseRefusesSendsButKeepsQueuedItems) {
    net::io_context io;
    auto channel = make_bounded_channel<int>(2);
    auto& tx = channel.first;
    auto& rx = channel.second;
    EXPECT_TRUE(tx.try_send(1));
    EXPECT_TRUE(tx.try_send(2));
    bool blocked_result = true;
    auto blocked =
        spawn(io, [&]() -> net::awaitable<void> { blocked_result = co_await tx.send(3); });
    settle(io);

    // At this point 1 and 2 fill the buffer and 3 waits outside it. Closing turns the waiting send
    // away but leaves the two queued items to be received.
    rx.close();
    settle(io);
    EXPECT_TRUE(blocked->done);
    EXPECT_FALSE(blocked_result);
    // The buffer is still full, so this finishes only because a closed channel refuses instead of
    // waiting for room.
    EXPECT_FALSE(run_to_end(io, tx.send(4)));
    EXPECT_EQ(run_to_end(io, rx.recv()), 1);
    EXPECT_EQ(run_to_end(io, rx.recv()), 2);
    // Ended although a sender is still alive: nothing more can arrive.
    EXPECT_EQ(run_to_end(io, rx.recv()), std::nullopt);
}

TEST(BoundedChannel, CancelledReceiveLosesNoItem) {
    net::io_context io;
    auto channel = make_bounded_channel<int>(2);
    auto& tx = channel.first;
    auto& rx = channel.second;
    net::cancellation_signal signal;
    // A cancelled recv throws, so the assignment is skipped and 99 stays.
    std::optional<int> got = 99;
    auto waiting = spawn(
        io, [&]() -> net::awaitable<void> { got = co_await rx.recv(); }, &signal);
    settle(io);
    signal.emit(net::cancellation_type::terminal);
    settle(io);
    ASSERT_TRUE(waiting->done);
    EXPECT_EQ(waiting->error_code(), net::error::operation_aborted);
    EXPECT_EQ(got, 99);

    // The next item goes to the next receive, not to the cancelled one.
    EXPECT_TRUE(tx.try_send(7));
    EXPECT_EQ(run_to_end(io, rx.recv()), 7);
}

TEST(BoundedChannel, CancellationAfterTheHandOffStillDeliversTheItem) {
    net::io_context io;
    auto channel = make_bounded_channel<int>(2);
    auto& tx = channel.first;
    auto& rx = channel.second;
    net::cancellation_signal signal;
    std::optional<int> got;
    auto waiting = spawn(
        io, [&]() -> net::awaitable<void> { got = co_await rx.recv(); }, &signal);
    // The receiver has to be waiting before the send; otherwise 5 would go into the buffer and no
    // hand-off would take place.
    settle(io);
    EXPECT_TRUE(tx.try_send(5));  // handed to the waiting receiver, resumption still queued
    // No settle since the send, so the receiver has not resumed yet, but its item has already left
    // the channel. Reporting the cancellation now would lose the 5, so the receive has to succeed.
    signal.emit(net::cancellation_type::terminal);
    settle(io);
    ASSERT_TRUE(waiting->done);
    EXPECT_FALSE(waiting->error);
    EXPECT_EQ(got, 5);
}

TEST(BoundedChannel, CancelledSendIsNotDeliveredAndLaterSendersKeepTheirOrder) {
    net::io_context io;
    auto channel = make_bounded_channel<int>(1);
    auto& tx = channel.first;
    auto& rx = channel.second;
    EXPECT_TRUE(tx.try_send(1));
    net::cancellation_signal signal;
    auto cancelled = spawn(
        io, [](ChannelSender<int> tx) -> net::awaitable<void> { co_await tx.send(2); }(tx),
        &signal);
    settle(io);
    auto later = spawn(io, [](ChannelSender<int> tx) -> net::awaitable<void> {
        EXPECT_TRUE(co_await tx.send(3));
    }(tx));
    settle(io);

    signal.emit(net::cancellation_type::terminal);
    settle(io);
    ASSERT_TRUE(cancelled->done);
    EXPECT_EQ(cancelled->error_code(), net::error::operation_aborted);
    // A cancelled waiter frees no slot: 1 still fills the buffer, so 3 must go on waiting.
    EXPECT_FALSE(later->done);

    EXPECT_EQ(run_to_end(io, rx.recv()), 1);
    EXPECT_EQ(run_to_end(io, rx.recv()), 3);
    EXPECT_TRUE(later->done);
}

TEST(BoundedChannel, LosingBranchOfAWaitForEitherIsCancelledCleanly) {
    using namespace net::experimental::awaitable_operators;
    net::io_context io;
    auto channel_tx_a = make_bounded_channel<int>(1);
    auto& tx_a = channel_tx_a.first;
    auto& rx_a = channel_tx_a.second;
    auto channel_tx_b = make_bounded_channel<int>(1);
    auto& tx_b = channel_tx_b.first;
    auto& rx_b = channel_tx_b.second;
    // Only channel b has an item. The sender of a stays alive, so the receive on a waits instead
    // of finishing with nullopt and winning.
    EXPECT_TRUE(tx_b.try_send(20));
    const auto winner = run_to_end(io, [&]() -> net::awaitable<std::size_t> {
        // The operator waits for the first receive to finish and cancels the other; index 0 stands
        // for a and 1 for b.
        auto result = co_await (rx_a.recv() || rx_b.recv());
        co_return result.index();
    });
    EXPECT_EQ(winner, 1u);
    // The cancelled receive on `a` took nothing: its next item is still there.
    EXPECT_TRUE(tx_a.try_send(10));
    EXPECT_EQ(run_to_end(io, rx_a.recv()), 10);
}

// One recv_batch in its own coroutine; read after the context settled.
struct Batch {
    std::vector<std::string> items;
    // Empty until recv_batch returns, then its result: false means the channel has ended.
    std::optional<bool> more;
};

std::size_t length_of(const std::string& s) {
    return s.size();
}

// Starts one batch and lets it run as far as it can. The result is shared with the coroutine,
// because the batch may still be waiting when this returns and fill it in during a later settle.
// rx is captured by reference and has to outlive that wait. The default byte limit is so large
// that only max_items counts.
std::shared_ptr<Batch> recv_batch_into(net::io_context& io, ChannelReceiver<std::string>& rx,
                                       std::size_t max_items, std::size_t max_bytes = SIZE_MAX) {
    auto out = std::make_shared<Batch>();
    spawn(io, [&rx, out, max_items, max_bytes]() -> net::awaitable<void> {
        out->more = co_await rx.recv_batch(out->items, max_items, max_bytes, &length_of);
    });
    settle(io);
    return out;
}

TEST(BoundedChannelBatch, TakesWhatIsReadyUpToTheItemAndByteLimits) {
    using Items = std::vector<std::string>;
    struct Case {
        const char* name;
        std::size_t max_items;
        // With a limit of 5, "aa" brings the total to 2 and "bbbb" to 6, which stops the batch.
        // With 1, the first item already reaches the limit, so a small limit still yields one
        // item.
        std::size_t max_bytes;
        Items first;
    };
    // Queued: "aa", "bbbb", "c", "dd", "e".
    const Case cases[] = {
        {"everything", 64, SIZE_MAX, {"aa", "bbbb", "c", "dd", "e"}},
        {"item limit", 2, SIZE_MAX, {"aa", "bbbb"}},
        // The byte limit stops taking once reached; the item that reaches it is taken.
        {"byte limit", 64, 5, {"aa", "bbbb"}},
        {"one byte", 64, 1, {"aa"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        net::io_context io;
        auto channel = make_bounded_channel<std::string>(8);
        for (const char* s : {"aa", "bbbb", "c", "dd", "e"}) ASSERT_TRUE(channel.first.try_send(s));
        auto first = recv_batch_into(io, channel.second, c.max_items, c.max_bytes);
        EXPECT_EQ(first->items, c.first);
        EXPECT_EQ(first->more, true);
        // The rest, in order, in the next batch.
        auto rest = recv_batch_into(io, channel.second, 64);
        Items all = first->items;
        all.insert(all.end(), rest->items.begin(), rest->items.end());
        EXPECT_EQ(all, (Items{"aa", "bbbb", "c", "dd", "e"}));
    }
}

TEST(BoundedChannelBatch, LetsBlockedSendersInAsItTakesAndWakesOnASend) {
    net::io_context io;
    auto channel = make_bounded_channel<std::string>(2);
    auto& tx = channel.first;
    std::vector<std::shared_ptr<testing::TaskState>> senders;
    for (const char* value : {"a", "b", "c", "d", "e"}) {
        senders.push_back(
            spawn(io, [](ChannelSender<std::string> tx, std::string v) -> net::awaitable<void> {
                EXPECT_TRUE(co_await tx.send(std::move(v)));
            }(tx, value)));
        settle(io);
    }
    EXPECT_FALSE(senders[2]->done);  // full: waiting for room
    auto one = recv_batch_into(io, channel.second, 1);
    EXPECT_EQ(one->items, (std::vector<std::string>{"a"}));
    EXPECT_TRUE(senders[2]->done);  // the earliest waiter got the room
    EXPECT_FALSE(senders[3]->done);
    // Each item taken lets the next blocked sender in, whose item the same batch takes too.
    auto rest = recv_batch_into(io, channel.second, 64);
    // Four items through a buffer of two: taking "b" lets "d" in and taking "c" lets "e" in before
    // the batch finishes.
    EXPECT_EQ(rest->items, (std::vector<std::string>{"b", "c", "d", "e"}));
    for (const auto& s : senders) EXPECT_TRUE(s->done);

    // An empty channel: the batch waits for the next send.
    auto waiting = recv_batch_into(io, channel.second, 8);
    // No value yet means that recv_batch has not returned, unlike false, which would mean the end.
    EXPECT_FALSE(waiting->more.has_value());
    EXPECT_TRUE(tx.try_send("f"));
    settle(io);
    EXPECT_EQ(waiting->items, (std::vector<std::string>{"f"}));
    EXPECT_EQ(waiting->more, true);
}

TEST(BoundedChannelBatch, EndsAfterTheQueueOnCloseAndAtOnceOnAbort) {
    for (const bool abort : {false, true}) {
        SCOPED_TRACE(abort ? "abort" : "close");
        net::io_context io;
        auto channel = make_bounded_channel<std::string>(1);
        auto& tx = channel.first;
        auto& rx = channel.second;
        EXPECT_TRUE(tx.try_send("queued"));
        auto blocked = spawn(io, [](ChannelSender<std::string> tx) -> net::awaitable<void> {
            EXPECT_FALSE(co_await tx.send("refused"));
        }(tx));
        settle(io);
        if (abort) {
            rx.abort();
        } else {
            rx.close();
        }
        settle(io);
        EXPECT_TRUE(blocked->done);
        EXPECT_FALSE(tx.try_send("after"));
        auto drained = recv_batch_into(io, rx, 8);
        // Abort throws the queued item away, so the first batch already reports the end. Close
        // still hands it over and reports the end one batch later.
        if (abort) {
            EXPECT_TRUE(drained->items.empty());
            EXPECT_EQ(drained->more, false);
        } else {
            EXPECT_EQ(drained->items, (std::vector<std::string>{"queued"}));
            EXPECT_EQ(recv_batch_into(io, rx, 8)->more, false);
        }
    }
    // Abort also ends a receive that is waiting.
    net::io_context io;
    // Its sender stays alive to the end of the test, so only the abort can end the wait.
    auto channel = make_bounded_channel<std::string>(1);
    auto waiting = recv_batch_into(io, channel.second, 8);
    channel.second.abort();
    settle(io);
    EXPECT_EQ(waiting->more, false);
}

TEST(BoundedChannelBatchStress, ManyThreadsLoseNothingAndKeepEachProducersOrder) {
    constexpr int producers = 4;
    constexpr int per_producer = 20000;
    net::io_context io;
    auto channel = make_bounded_channel<int>(16);
    for (int p = 0; p < producers; ++p) {
        // Each producer holds its own copy of the sender until it finishes. The test gives up its
        // copy after the loop, so the last producer to finish ends the channel.
        net::co_spawn(
            net::make_strand(io),
            [p, tx = channel.first]() mutable -> net::awaitable<void> {
                // The value carries its producer: with p = 2 and i = 5 it is 40005, and dividing
                // by 20000 gives 2 back.
                for (int i = 0; i < per_producer; ++i) co_await tx.send(p * per_producer + i);
            },
            net::detached);
    }
    { auto own = std::move(channel.first); }
    std::vector<int> next(producers, 0);  // producer -> next value expected from it
    std::size_t total = 0;
    bool in_order = true;
    // The consumer runs on one strand and is the only one to touch next, total and in_order until
    // the threads are joined, so they need no lock.
    net::co_spawn(
        net::make_strand(io),
        [&]() -> net::awaitable<void> {
            std::vector<int> batch;
            while (co_await channel.second.recv_batch(batch, 64)) {
                for (int v : batch) {
                    const int p = v / per_producer;
                    // Stricter than rising order: for 40005 next[2] has to be 5, so a gap or a
                    // repeat fails too.
                    in_order = in_order && v == p * per_producer + next[p];
                    ++next[p];
                }
                total += batch.size();
                batch.clear();
            }
        },
        net::detached);
    std::vector<std::thread> pool;
    for (int i = 0; i < 4; ++i) pool.emplace_back([&io] { io.run(); });
    for (auto& t : pool) t.join();
    EXPECT_EQ(total, std::size_t{producers * per_producer});
    EXPECT_TRUE(in_order);
}

// Many producers on their own strands, a consumer, four threads, and cancellations racing
// every wait: whatever a send reports as sent must arrive exactly once and in per-producer
// order, whatever a receive reports as received must have been sent.
TEST(BoundedChannelStress, ManyProducersWithRacingCancellationsLoseNothing) {
    constexpr int producers = 8;
    constexpr int per_producer = 2000;
    net::io_context io;
    auto channel = make_bounded_channel<std::uint64_t>(16);
    auto& tx = channel.first;
    auto& rx = channel.second;
    // Only sends reported as successful are added. The sum catches what the count misses, such as
    // one item lost and another delivered twice.
    std::atomic<std::uint64_t> sent_sum{0};
    std::atomic<std::uint64_t> sent_count{0};

    for (int p = 0; p < producers; ++p) {
        auto strand = net::make_strand(io);
        net::co_spawn(
            strand,
            [&, p, tx = tx]() mutable -> net::awaitable<void> {
                auto ex = co_await net::this_coro::executor;
                for (std::uint64_t i = 0; i < per_producer; ++i) {
                    // Producer in the upper 32 bits, index in the lower: p = 1 and i = 5 give
                    // 4294967301. The values are distinct, and the consumer splits them again with
                    // a shift and a mask.
                    const std::uint64_t value = (static_cast<std::uint64_t>(p) << 32) | i;
                    // Races the send against a coroutine that finishes at once. wait_for_one
                    // cancels the other as soon as one is done, yet the group completes only after
                    // both have, so send_error and sent are final here.
                    auto [order, send_error, sent, post_error] =
                        co_await net::experimental::make_parallel_group(
                            net::co_spawn(ex, tx.send(value), net::deferred),
                            net::co_spawn(
                                ex, []() -> net::awaitable<void> { co_return; }(), net::deferred))
                            .async_wait(net::experimental::wait_for_one(), net::use_awaitable);
                    (void)order;
                    (void)post_error;
                    if (!send_error && sent) {
                        sent_sum += value;
                        ++sent_count;
                    }
                }
            },
            net::detached);
    }
    { auto own = std::move(tx); }

    std::uint64_t received_sum = 0;
    std::uint64_t received_count = 0;
    bool in_order = true;
    auto consumer_strand = net::make_strand(io);
    net::co_spawn(
        consumer_strand,
        [&]() -> net::awaitable<void> {
            // Starts at -1 so that index 0 counts as later, which is why the indexes are signed.
            std::vector<std::int64_t> last(producers, -1);
            auto ex = co_await net::this_coro::executor;
            for (;;) {
                // Every other receive races a task that finishes at once, so receives get
                // cancelled at every stage; a cancelled one is retried plainly.
                std::optional<std::uint64_t> item;
                if (received_count % 2 == 0) {
                    item = co_await rx.recv();
                } else {
                    auto [order, recv_error, got, other_error] =
                        co_await net::experimental::make_parallel_group(
                            net::co_spawn(ex, rx.recv(), net::deferred),
                            net::co_spawn(
                                ex, []() -> net::awaitable<void> { co_return; }(), net::deferred))
                            .async_wait(net::experimental::wait_for_one(), net::use_awaitable);
                    (void)order;
                    (void)other_error;
                    if (recv_error) {
                        item = co_await rx.recv();
                    } else {
                        // No error means the receive won or already had its item when the
                        // cancellation came; got may also be nullopt at the end of the stream.
                        item = got;
                    }
                }
                if (!item) break;
                const auto producer = static_cast<std::size_t>(*item >> 32);
                const auto index = static_cast<std::int64_t>(*item & 0xffffffffu);
                // Gaps are allowed here, because a cancelled send is not retried; only a repeat or
                // a step back is an error.
                if (index <= last[producer]) in_order = false;
                last[producer] = index;
                received_sum += *item;
                ++received_count;
            }
        },
        net::detached);

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back([&] { io.run(); });
    for (auto& t : threads) t.join();

    // Without a single successful send the comparisons below would hold for 0 and 0 and prove
    // nothing.
    EXPECT_GT(sent_count.load(), 0u);
    EXPECT_EQ(received_count, sent_count.load());
    EXPECT_EQ(received_sum, sent_sum.load());
    EXPECT_TRUE(in_order);
}

}  // namespace
}  // namespace varnolink
