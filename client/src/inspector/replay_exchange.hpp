#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "inspector/replay_request_builder.hpp"

namespace varnolink {

// What one replayed exchange produced.
struct ReplayOutcome {
    std::optional<std::uint16_t> status;                   // absent when no response was obtained
    std::unordered_map<std::string, std::string> headers;  // lower-case names, last one wins
    std::string body;                                      // lossy UTF-8
    std::optional<std::string> error;       // set exactly when no response was obtained
    std::chrono::milliseconds duration{0};  // from `started` to the final response head
    std::chrono::sys_time<std::chrono::nanoseconds> finished_at;
};

// Sends `request` with a fresh HTTP/1.1 client and waits, with no time limit, for the answer,
// following up to 10 redirects (301/302 turn POST into a body-less GET, 303 turns anything but
// HEAD into one, 307/308 keep method and body; credentials are not carried to another origin).
// Blocks the calling thread; gives up soon after `abort` is set.
ReplayOutcome perform_replay_exchange(const OutgoingRequest& request,
                                      std::chrono::steady_clock::time_point started,
                                      const std::atomic<bool>& abort);

}  // namespace varnolink
