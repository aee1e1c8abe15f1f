/*
 * Replays a recorded request against the local service and stores what came back as a fresh
 * record. replay_request looks the source up by id and hands it to send_as_replay, which builds
 * the outgoing request, runs the exchange off the coroutine's executor and then awaits the store.
 * A request that cannot be built skips the exchange but goes through the same record assembly, so
 * both paths end in one add.
 */
#include "inspector/replay.hpp"

#include <chrono>
#include <functional>
#include <utility>

#include "inspector/own_thread_job.hpp"
#include "inspector/replay_exchange.hpp"
#include "inspector/replay_request_builder.hpp"
#include "support/uuid.hpp"

namespace varnolink {

net::awaitable<std::optional<RequestRecord>> replay_request(std::shared_ptr<RequestStore> store,
                                                            std::string id) {
    auto source = co_await store->get(id);
    if (!source) co_return std::nullopt;
    co_return co_await send_as_replay(std::move(store), std::move(*source));
}

net::awaitable<RequestRecord> send_as_replay(std::shared_ptr<RequestStore> store,
                                             RequestRecord source) {
    // Taken before the request is built, so the duration also counts the wait for the job's thread
    // to start.
    const auto started = std::chrono::steady_clock::now();
    auto request = build_replay_request(source, store->local_port());
    ReplayOutcome outcome;
    if (request) {
        // The exchange blocks, for as long as the local service takes: off the runtime's
        // threads.
        std::function<ReplayOutcome(const OwnThreadJobService::AbortFlag&)> exchange =
            [request = std::move(request.value()), started](const auto& abort) {
                return perform_replay_exchange(request, started, abort);
            };
        outcome = co_await run_on_own_thread(std::move(exchange));
    } else {
        // The exchange stamps its own times; this branch never reaches it and has to fill both
        // itself.
        outcome.error = request.error().message;
        outcome.duration = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        outcome.finished_at = std::chrono::time_point_cast<std::chrono::nanoseconds>(
            std::chrono::system_clock::now());
    }

    // Method and path go in as recorded, not as sent: a recorded TRACE goes out as GET but is
    // stored as TRACE.
    RequestRecord record{.id = new_uuid_v4(),
                         .timestamp = outcome.finished_at,
                         .method = std::move(source.method),
                         .path = std::move(source.path),
                         .status = outcome.status,
                         .duration_ms = static_cast<std::uint64_t>(outcome.duration.count()),
                         .req_headers = std::move(source.req_headers),
                         .req_body = std::move(source.req_body),
                         .res_headers = std::move(outcome.headers),
                         .res_body = std::move(outcome.body),
                         .error = std::move(outcome.error),
                         .local_port = store->local_port()};
    co_await store->add(record);
    co_return record;
}

}  // namespace varnolink
