/*
 * Keeps the recent exchanges in a deque behind a lock that coroutines wait for without blocking a
 * thread. Each operation takes the lock, copies or moves records in memory, and unlocks before its
 * larger leftovers are destroyed or its result is returned.
 */
#include "inspector/request_store.hpp"

#include <algorithm>
#include <utility>

namespace varnolink {

std::shared_ptr<RequestStore> RequestStore::create(std::uint16_t local_port) {
    return std::make_shared<RequestStore>(PrivateTag{}, local_port);
}

net::awaitable<void> RequestStore::add(RequestRecord record) {
    std::optional<RequestRecord> evicted;  // freed after the lock is released
    auto guard = co_await lock_.lock();
    requests_.push_front(std::move(record));
    // Each add inserts one record, so removing one is enough: 151 goes back to 150.
    if (requests_.size() > max_requests) {
        evicted = std::move(requests_.back());
        requests_.pop_back();
    }
    guard.unlock();
}

net::awaitable<std::vector<RequestRecord>> RequestStore::list() {
    auto guard = co_await lock_.lock_shared();
    std::vector<RequestRecord> copy(requests_.begin(), requests_.end());
    guard.unlock();
    co_return copy;
}

// `id` is only a view and is read after the wait for the lock, so the caller must keep its
// characters alive until the coroutine ends. No match gives an empty optional.
net::awaitable<std::optional<RequestRecord>> RequestStore::get(std::string_view id) {
    auto guard = co_await lock_.lock_shared();
    const auto found = std::find_if(requests_.begin(), requests_.end(),
                                    [id](const RequestRecord& r) { return r.id == id; });
    std::optional<RequestRecord> copy;
    if (found != requests_.end()) copy = *found;
    guard.unlock();
    co_return copy;
}

net::awaitable<void> RequestStore::clear() {
    std::deque<RequestRecord> dropped;  // freed after the lock is released
    auto guard = co_await lock_.lock();
    dropped.swap(requests_);
    guard.unlock();
}

}  // namespace varnolink
