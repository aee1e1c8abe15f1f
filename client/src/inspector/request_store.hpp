#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "inspector/request_record.hpp"
#include "support/async_rw_lock.hpp"
#include "support/net.hpp"

namespace varnolink {

// The in-memory history of exchanges, newest first, never more than max_requests of them.
// Readers (list, get) share the lock; writers (add, clear) take it alone. The lock is held only
// for the copying or moving in memory, never across another wait, and everything handed out is
// a copy.
//
// Thread safety: every member may be called from any thread or strand at once.
class RequestStore {
    struct PrivateTag {};

public:
    static constexpr std::size_t max_requests = 150;

    static std::shared_ptr<RequestStore> create(std::uint16_t local_port);
    RequestStore(PrivateTag, std::uint16_t local_port) : local_port_(local_port) {}

    // Inserts the record at the front, dropping the oldest beyond max_requests.
    net::awaitable<void> add(RequestRecord record);
    // A copy of every record, newest first.
    net::awaitable<std::vector<RequestRecord>> list();
    // A copy of the newest record whose id equals `id` byte for byte.
    net::awaitable<std::optional<RequestRecord>> get(std::string_view id);
    net::awaitable<void> clear();

    std::uint16_t local_port() const noexcept { return local_port_; }

private:
    const std::uint16_t local_port_;
    AsyncRwLock lock_;
    std::deque<RequestRecord> requests_;  // guarded by lock_
};

}  // namespace varnolink
