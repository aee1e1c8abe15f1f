#include "agent/exchange_log.hpp"

#include <utility>

#include "agent/console_output.hpp"
#include "agent/traffic_log_line.hpp"
#include "inspector/request_store.hpp"
#include "support/console_style.hpp"
#include "support/uuid.hpp"

namespace varnolink {
namespace {

// Shown (and recorded) when the local service's answer had no readable status.
constexpr std::uint16_t kAssumedStatus = 200;

}  // namespace

RequestRecord make_request_record(CapturedRequest request, CapturedResponse response,
                                  std::uint64_t duration_ms, std::uint16_t local_port,
                                  std::chrono::sys_time<std::chrono::nanoseconds> timestamp) {
    RequestRecord record;
    record.id = new_uuid_v4();
    record.timestamp = timestamp;
    record.method = std::move(request.method);
    record.path = std::move(request.path);
    record.status = response.status.value_or(kAssumedStatus);
    record.duration_ms = duration_ms;
    record.req_headers = std::move(request.headers);
    record.req_body = std::move(request.body);
    record.res_headers = std::move(response.headers);
    record.res_body = std::move(response.body);
    record.local_port = local_port;
    return record;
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
