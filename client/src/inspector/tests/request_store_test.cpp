/*
 * These tests check a bounded, newest-first store of request records whose operations are
 * coroutines. The single-threaded tests go through a fixture that runs each operation to its end
 * before the next starts, so the order of adds is exactly the order written. The last test instead
 * spawns writers and readers on one io_context run by four threads, and checks that the size limit
 * and each writer's order hold in every snapshot and at the end.
 */
#include "inspector/request_store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/tests/coroutine_harness.hpp"

namespace varnolink {
namespace {

using testing::run_to_end;

// Only the fields these tests look at are set; the others keep their defaults.
RequestRecord record(std::string id, std::string path = "/") {
    RequestRecord r;
    r.id = std::move(id);
    r.method = "GET";
    r.path = std::move(path);
    return r;
}

std::vector<std::string> ids_of(const std::vector<RequestRecord>& records) {
    std::vector<std::string> ids;
    for (const auto& r : records) ids.push_back(r.id);
    return ids;
}

// Wraps each awaitable of the store in run_to_end on io_, so test bodies can call add, list, get
// and clear like ordinary functions. Each test gets a new fixture object and so starts with an
// empty store.
class RequestStoreTest : public ::testing::Test {
protected:
    void add(RequestRecord r) { run_to_end(io_, store_->add(std::move(r))); }
    std::vector<RequestRecord> list() { return run_to_end(io_, store_->list()); }
    std::optional<RequestRecord> get(std::string_view id) {
        return run_to_end(io_, store_->get(id));
    }
    void clear() { run_to_end(io_, store_->clear()); }

    net::io_context io_;
    std::shared_ptr<RequestStore> store_ = RequestStore::create(3000);
};

TEST_F(RequestStoreTest, NewStoreIsEmptyAndKeepsItsPort) {
    EXPECT_TRUE(list().empty());
    EXPECT_EQ(store_->local_port(), 3000);
    EXPECT_EQ(RequestStore::max_requests, 150u);
}

TEST_F(RequestStoreTest, KeepsTheNewest150NewestFirst) {
    // Adds ids "0" to "150", one more than the limit, so exactly one record has to be dropped.
    for (int i = 0; i < 151; ++i) add(record(std::to_string(i)));
    auto all = list();
    ASSERT_EQ(all.size(), 150u);
    EXPECT_EQ(all.front().id, "150");
    EXPECT_EQ(all.back().id, "1");  // "0", the first added, is gone
    EXPECT_FALSE(get("0"));

    add(record("151"));  // full store: exactly the oldest goes
    all = list();
    ASSERT_EQ(all.size(), 150u);
    EXPECT_EQ(all.front().id, "151");
    EXPECT_EQ(all.back().id, "2");
    // Checks the whole order and not just the ends: index 0 holds "151" and index 149 holds "2".
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].id, std::to_string(151 - i));
}

TEST_F(RequestStoreTest, GetMatchesIdsExactlyAndPrefersTheNewer) {
    add(record("ab-cd", "/older"));
    add(record("other"));
    add(record("ab-cd", "/newer"));
    // Stops the test here if nothing is found, since the next line dereferences the result.
    ASSERT_TRUE(get("ab-cd"));
    EXPECT_EQ(get("ab-cd")->path, "/newer");
    EXPECT_FALSE(get("AB-CD"));
    EXPECT_FALSE(get("ab-c"));
    EXPECT_FALSE(get("ab-cd "));
    EXPECT_FALSE(get(""));
    EXPECT_FALSE(get("missing"));
}

TEST_F(RequestStoreTest, ClearEmptiesAndTheStoreStaysUsable) {
    clear();
    EXPECT_TRUE(list().empty());
    add(record("a"));
    add(record("b"));
    clear();
    EXPECT_TRUE(list().empty());
    EXPECT_FALSE(get("a"));
    add(record("c"));
    // The record added after clear must be the only one, with none of the earlier ones coming
    // back.
    EXPECT_EQ(ids_of(list()), (std::vector<std::string>{"c"}));
}

TEST_F(RequestStoreTest, HandsOutCopies) {
    add(record("a", "/original"));
    auto listed = list();
    // Changing the listed record and the fetched one must not reach the store, so later reads
    // still see "/original".
    listed[0].path = "/changed";
    auto got = get("a");
    got->path = "/changed too";
    EXPECT_EQ(get("a")->path, "/original");
    EXPECT_EQ(list()[0].path, "/original");
}

constexpr int writers = 6;
// Six writers with 200 records each make 1200 adds, well over the limit of 150, so old records are
// being dropped while readers take snapshots.
constexpr int per_writer = 200;

// Writers and readers on four threads. Each writer adds its own numbered records in order, so
// every snapshot must show each writer's records in strictly decreasing sequence and never more
// than 150 records; at the end each writer keeps an unbroken run of its newest records.
TEST(RequestStoreConcurrency, AddsAndListsFromSeveralThreads) {
    net::io_context io;
    auto store = RequestStore::create(8080);
    std::atomic<bool> bad_snapshot{false};
    std::atomic<int> snapshots{0};
    std::atomic<int> writers_left{writers};

    for (int w = 0; w < writers; ++w) {
        net::co_spawn(
            net::make_strand(io),
            [store, w, &writers_left]() -> net::awaitable<void> {
                for (int i = 0; i < per_writer; ++i) {
                    RequestRecord r;
                    r.id = std::to_string(w) + ":" + std::to_string(i);
                    r.req_body = std::string(64, static_cast<char>('a' + w));
                    co_await store->add(std::move(r));
                }
                // Counted down only after this writer's last add has completed, so a reader that
                // sees zero knows all adds are done.
                --writers_left;
            },
            net::detached);
    }
    for (int reader = 0; reader < 3; ++reader) {
        net::co_spawn(
            net::make_strand(io),
            [store, &bad_snapshot, &snapshots, &writers_left]() -> net::awaitable<void> {
                // At least one snapshot even when the writers finish first.
                do {
                    const auto all = co_await store->list();
                    ++snapshots;
                    if (all.size() > RequestStore::max_requests) bad_snapshot = true;
                    // Starts one above the highest sequence number, 199, so a writer's first
                    // record in the snapshot passes. After "0:7", a "0:6" is fine, but another
                    // "0:7" or a "0:8" marks the snapshot bad.
                    std::vector<int> last_seen(writers, per_writer);
                    for (const auto& r : all) {
                        const auto colon = r.id.find(':');
                        const int w = std::stoi(r.id.substr(0, colon));
                        const int seq = std::stoi(r.id.substr(colon + 1));
                        if (seq >= last_seen[w]) bad_snapshot = true;
                        last_seen[w] = seq;
                    }
                } while (writers_left > 0);
            },
            net::detached);
    }
    // The threads start after all coroutines are spawned, so run() has work from the outset and
    // returns when they have finished. The joins also keep the captured locals alive for as long
    // as they are used.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back([&] { io.run(); });
    for (auto& t : threads) t.join();

    EXPECT_FALSE(bad_snapshot);
    EXPECT_GT(snapshots.load(), 0);
    // The first context stopped when its work ran out, so the final list runs on a new one.
    net::io_context check;
    const auto all = run_to_end(check, store->list());
    ASSERT_EQ(all.size(), RequestStore::max_requests);
    // Counts down from 199 for each writer, and any gap fails: after "2:199" the next record of
    // writer 2 must be "2:198". A writer with no records left passes.
    std::vector<int> expected_next(writers, per_writer - 1);
    for (const auto& r : all) {
        const auto colon = r.id.find(':');
        const int w = std::stoi(r.id.substr(0, colon));
        EXPECT_EQ(std::stoi(r.id.substr(colon + 1)), expected_next[w]--) << r.id;
    }
}

}  // namespace
}  // namespace varnolink
