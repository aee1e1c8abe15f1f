// The inspector's list answer: the JSON of a full store of 150 records whose
// bodies are at the capture limit, written on every poll of every open page.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "inspector/request_record.hpp"

namespace varnolink {
namespace {

// Each record carries two bodies of 32768 bytes, so the store holds 300 of them, 9830400 bytes
// before any escaping.
std::vector<RequestRecord> full_store() {
    std::vector<RequestRecord> records;
    records.reserve(150);
    for (int i = 0; i < 150; ++i) {
        RequestRecord r;
        // The number keeps 12 digits for all 150 records, ending in 100000000149, so the ids have
        // equal length.
        r.id = "6f1c2c1e-8a4b-4c55-9d2e-" + std::to_string(100000000000 + i);
        // Records lie 1.5 ms apart, which puts the last one 223.5 ms after the first.
        r.timestamp = std::chrono::sys_days{std::chrono::year{2025} / 3 / 1} +
                      std::chrono::nanoseconds(1'500'000LL * i);
        r.method = "POST";
        r.path = "/api/items?page=" + std::to_string(i);
        r.status = 200;
        r.duration_ms = 12;
        r.req_headers = {{"Host", "myapp.localhost:8080"},
                         {"Content-Type", "application/json"},
                         {"User-Agent", "Mozilla/5.0"},
                         {"Accept", "*/*"}};
        // Text with the characters the writer must escape now and then.
        std::string body;
        while (body.size() < 32 * 1024) body += "{\"name\":\"widget\",\"note\":\"a\\tb\"}\n";
        // The repeated line is 32 bytes, so 1024 copies make exactly 32768, matching the
        // Content-Length below. Ten of those 32 need escaping in JSON: eight quotes, the backslash
        // and the newline. The body is copied here and moved into res_body afterwards; the other
        // order could leave this field empty.
        r.req_body = body;
        r.res_headers = {
            {"Content-Type", "application/json"}, {"Content-Length", "32768"}, {"Server", "nginx"}};
        r.res_body = std::move(body);
        r.local_port = 3000;
        records.push_back(std::move(r));
    }
    return records;
}

// A new string is made on each pass, so allocating and growing it is part of the time. The records
// do not change, so the size from the last pass serves for them all.
void BM_RequestRecordListJson(benchmark::State& state) {
    const std::vector<RequestRecord> records = full_store();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string json = to_json(records);
        bytes = json.size();
        benchmark::DoNotOptimize(json);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RequestRecordListJson)->Unit(benchmark::kMillisecond);

// Writes the first record into a reused string, so unlike the list benchmark it mostly leaves
// allocation out.
void BM_RequestRecordOneJson(benchmark::State& state) {
    const std::vector<RequestRecord> records = full_store();
    std::string out;
    for (auto _ : state) {
        out.clear();
        append_json(out, records.front());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_RequestRecordOneJson);

}  // namespace
}  // namespace varnolink
