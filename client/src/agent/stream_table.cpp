/*
 * Maps live stream ids to their queues' sending ends, stamping a generation on each insert so that
 * a late removal can recognise its own entry.
 */
#include "agent/stream_table.hpp"

#include <utility>

namespace varnolink {

std::uint64_t StreamTable::insert(const AsyncRwLock::WriteGuard&, std::uint64_t stream_id,
                                  Sender sender) {
    const std::uint64_t generation = next_generation_++;
    // A plain insert would keep the old entry when the id is still live.
    entries_.insert_or_assign(stream_id, Entry{std::move(sender), generation});
    return generation;
}

bool StreamTable::erase(const AsyncRwLock::WriteGuard&, std::uint64_t stream_id) {
    return entries_.erase(stream_id) != 0;
}

bool StreamTable::erase_if_current(const AsyncRwLock::WriteGuard&, std::uint64_t stream_id,
                                   std::uint64_t generation) {
    const auto it = entries_.find(stream_id);
    // After id 5 is inserted as generation 0 and again as 1, a removal for 0 stops here.
    if (it == entries_.end() || it->second.generation != generation) return false;
    entries_.erase(it);
    return true;
}

StreamTable::Sender* StreamTable::find(const AsyncRwLock::ReadGuard&, std::uint64_t stream_id) {
    const auto it = entries_.find(stream_id);
    return it == entries_.end() ? nullptr : &it->second.sender;
}

}  // namespace varnolink
