#include "agent/exchange_log.hpp"

#include <utility>

#include "agent/console_output.hpp"
#include "agent/traffic_log_line.hpp"
#include "inspector/request_store.hpp"
#include "support/console_style.hpp"

namespace varnolink {
namespace {

// Shown (and recorded) when the local service's answer had no readable status.
constexpr std::uint16_t kAssumedStatus = 200;

}  // namespace

RequestRecord make_request_record(CapturedRequest request, CapturedResponse response,
                                  std::uint64_t duration_ms, std::uint16_t local_port,
                                  std::chrono::sys_time<std::chrono::nanoseconds> timestamp) {
    return new_request_record({.method = std::move(request.method),
                               .path = std::move(request.path),
                               .req_headers = std::move(request.headers),
                               .req_body = std::move(request.body),
                               .status = response.status.value_or(kAssumedStatus),
                               .res_headers = std::move(response.headers),
                               .res_body = std::move(response.body),
                               .error = std::nullopt},
                              duration_ms, local_port, timestamp);
}

net::awaitable<void> finish_exchange(CaptureSlot slot, CapturedResponse response,
                                     std::uint64_t duration_ms, std::uint16_t local_port,
                                     std::shared_ptr<RequestStore> store) {
    if (!slot) co_return;
    const std::uint16_t status = response.status.value_or(kAssumedStatus);
    print_stdout(traffic_log_line(color_enabled(), slot->method, slot->path, status, duration_ms));
    const auto now =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    RequestRecord record =
        make_request_record(std::move(*slot), std::move(response), duration_ms, local_port, now);
    co_await store->add(std::move(record));
}

}  // namespace varnolink
