// Runs the real inspector server on a store holding a few known records, for the HTTP-level
// tests: inspector_test_server PORT [LOCAL_PORT]. Exits when run_inspector returns (for
// example after the bind warning).
#include <charconv>
#include <cstdio>
#include <exception>
#include <string_view>
#include <thread>
#include <vector>

#include "inspector/inspector_server.hpp"
#include "inspector/request_store.hpp"

namespace {

using namespace varnolink;

std::optional<std::uint16_t> parse_port(std::string_view text) {
    std::uint16_t port = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return port;
}

RequestRecord seed_record(std::string id, std::string method, std::string path,
                          std::optional<std::uint16_t> status) {
    RequestRecord record;
    record.id = std::move(id);
    record.timestamp = std::chrono::sys_days{std::chrono::year{2025} / 3 / 1} +
                       std::chrono::hours{9} + std::chrono::minutes{15};
    record.method = std::move(method);
    record.path = std::move(path);
    record.status = status;
    record.duration_ms = status ? std::optional<std::uint64_t>(12) : std::nullopt;
    record.req_headers = {{"host", "demo.example"}, {"accept", "*/*"}};
    if (status) {
        record.res_headers = {{"content-type", "text/plain"}};
        record.res_body = "hello";
    }
    return record;
}

// Oldest first, so the first one listed here ends up last in the list.
std::vector<RequestRecord> seed_records() {
    return {
        seed_record("a/b", "GET", "/slash", 200),
        seed_record("caf\xC3\xA9", "GET", "/utf8", 200),
        seed_record("a-b", "POST", "/submit", std::nullopt),
        seed_record("0f8fad5b-d9cb-469f-a165-70867728950e", "GET", "/hello?x=1", 200),
    };
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<std::uint16_t> port = argc >= 2 ? parse_port(argv[1]) : std::nullopt;
    const std::optional<std::uint16_t> local_port =
        argc >= 3 ? parse_port(argv[2]) : std::optional<std::uint16_t>(9);
    if (!port || !local_port) {
        std::fputs("usage: inspector_test_server PORT [LOCAL_PORT]\n", stderr);
        return 2;
    }

    net::io_context io;
    auto store = RequestStore::create(*local_port);
    // A tunnel the relay has not registered yet: no public address, no traffic.
    auto tunnel =
        TunnelStatus::create({.protocol = TunnelProtocol::Http,
                              .local_port = *local_port,
                              .relay = "127.0.0.1:8640",
                              .started_at = std::chrono::sys_days{std::chrono::year{2025} / 3 / 1} +
                                            std::chrono::hours{9}});
    int exit_code = 0;
    net::co_spawn(
        io,
        [store, tunnel, port = *port]() -> net::awaitable<void> {
            for (RequestRecord& record : seed_records()) co_await store->add(std::move(record));
            // A named state, not a braced temporary inside co_await: g++ 12 destroys such a
            // temporary twice, which releases the shared pointers one time too many.
            InspectorState state{store, tunnel};
            co_await run_inspector(std::move(state), port);
        },
        [&io, &exit_code](std::exception_ptr error) {
            if (error) {
                try {
                    std::rethrow_exception(error);
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "inspector_test_server: %s\n", e.what());
                }
                exit_code = 1;
            }
            io.stop();
        });

    // Several threads, as in the real program, so connections really run in parallel.
    std::vector<std::jthread> workers;
    for (int i = 0; i < 2; ++i) workers.emplace_back([&io] { io.run(); });
    workers.clear();
    return exit_code;
}
