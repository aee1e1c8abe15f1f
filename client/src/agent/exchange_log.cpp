/*
 * Closes the book on one HTTP exchange: it turns the captured request and response into a console
 * line and then into a stored record. The line is printed first, because building the record moves
 * the request's strings out of the slot.
 */
#include "agent/exchange_log.hpp"

#include <utility>

#include "agent/console_output.hpp"
#include "agent/traffic_log_line.hpp"
#include "inspector/request_record.hpp"
#include "inspector/request_store.hpp"
#include "support/console_style.hpp"
#include "support/uuid.hpp"

namespace varnolink {
namespace {

// Shown (and recorded) when the local service's answer had no readable status.
constexpr std::uint16_t assumed_status = 200;

}  // namespace

// The arguments are taken by value so that the coroutine owns them across its suspension, whatever
// the caller does with its own copies.
net::awaitable<void> finish_exchange(CaptureSlot slot, CapturedResponse response,
                                     std::uint64_t duration_ms, std::uint16_t local_port,
                                     std::shared_ptr<RequestStore> store) {
    if (!slot) co_return;
    // One value serves both outputs, so the log line and the record cannot disagree; a response
    // without a status shows 200 in both.
    const std::uint16_t status = response.status.value_or(assumed_status);
    print_stdout(traffic_log_line(color_enabled(), slot->method, slot->path, status, duration_ms));
    // The timestamp is the time of this call, after the exchange, not the time the request
    // arrived.
    RequestRecord record{.id = new_uuid_v4(),
                         .timestamp = std::chrono::time_point_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now()),
                         .method = std::move(slot->method),
                         .path = std::move(slot->path),
                         .status = status,
                         .duration_ms = duration_ms,
                         .req_headers = std::move(slot->headers),
                         .req_body = std::move(slot->body),
                         .res_headers = std::move(response.headers),
                         .res_body = std::move(response.body),
                         .error = std::nullopt,
                         .local_port = local_port};
    co_await store->add(std::move(record));
}

}  // namespace varnolink
