#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "agent/http_capture.hpp"
#include "support/net.hpp"

namespace varnolink {

class RequestStore;

// The request captured by a stream's writer. Both tasks of a stream run on the
// stream's strand and the stream task reads it only after the writer has
// ended, so it needs no lock.
//
// Thread safety: use only from the owning stream's strand.
using CaptureSlot = std::optional<CapturedRequest>;

// Prints the stream's traffic log line and adds its record to the store; does
// nothing when no request was captured.
net::awaitable<void> finish_exchange(CaptureSlot slot, CapturedResponse response,
                                     std::uint64_t duration_ms, std::uint16_t local_port,
                                     std::shared_ptr<RequestStore> store);

}  // namespace varnolink
