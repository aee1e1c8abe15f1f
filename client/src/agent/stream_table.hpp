#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "support/async_rw_lock.hpp"
#include "support/bounded_channel.hpp"
#include "transport/bytes.hpp"

namespace varnolink {

inline constexpr std::size_t stream_queue_capacity = 128;

// Live streams: stream id -> the only sending end of that stream's inbound
// queue, so removing an entry ends the queue once its chunks are taken.
// Every entry carries a generation number: a stream id the relay reuses gets a
// new entry, and the old stream's removal must leave that new entry alone.
//
// The guard parameters make callers prove they hold the table's lock in the
// right mode.
//
// Thread safety: every operation requires the lock (lock()); the lock itself
// may be used from any strand.
class StreamTable {
public:
    using Sender = ChannelSender<Bytes>;

    AsyncRwLock& lock() noexcept { return lock_; }

    // Enters the stream, replacing (and so closing) any live entry with the
    // same id. Returns the new entry's generation.
    std::uint64_t insert(const AsyncRwLock::WriteGuard&, std::uint64_t stream_id, Sender sender);

    // Removes the entry, whatever its generation (the relay closed the stream).
    bool erase(const AsyncRwLock::WriteGuard&, std::uint64_t stream_id);

    // Removes the entry only if it is still the one made for `generation`.
    bool erase_if_current(const AsyncRwLock::WriteGuard&, std::uint64_t stream_id,
                          std::uint64_t generation);

    // The stream's sending end, valid while the read guard is held; null when
    // the stream is unknown. Only the session delivers through it, one
    // delivery at a time.
    Sender* find(const AsyncRwLock::ReadGuard&, std::uint64_t stream_id);

    std::size_t size(const AsyncRwLock::ReadGuard&) const { return entries_.size(); }

private:
    struct Entry {
        Sender sender;
        std::uint64_t generation;
    };

    AsyncRwLock lock_;
    std::unordered_map<std::uint64_t, Entry> entries_;  // guarded by lock_
    std::uint64_t next_generation_ = 0;                 // guarded by lock_
};

}  // namespace varnolink
