// The JSON writer and reader of the relay's control messages: the handshake
// once per session, heartbeats and stream-open payloads all along.
#include <benchmark/benchmark.h>

#include <string>

#include "transport/control_json.hpp"

namespace varnolink {
namespace {

// A successful answer with a single HTTP tunnel, used by both the write and the read benchmark so
// that they handle the same message.
ControlMessage handshake_answer() {
    ServerHandshakeResponse answer;
    answer.success = true;
    answer.client_id = "c-1";
    answer.server_version = "0.1.0";
    answer.tunnels.push_back(
        TunnelRegistrationResponse{"tun-1a2b3c4d", TunnelProtocol::Http, "myapp", std::nullopt,
                                   "http://myapp.localhost:8080", std::nullopt, 3000});
    return ControlMessage{std::move(answer)};
}

StreamOpenPayload open_payload() {
    return StreamOpenPayload{"tun-1a2b3c4d", "203.0.113.9", TunnelProtocol::Http};
}

// The message is built before the loop, so its construction is not timed. Clearing `out` keeps its
// capacity in practice, so after the first pass the figure reflects writing rather than growing
// the string.
void BM_JsonWriteHandshakeAnswer(benchmark::State& state) {
    const ControlMessage message = handshake_answer();
    std::string out;
    for (auto _ : state) {
        out.clear();
        auto written = append_json(out, message);
        benchmark::DoNotOptimize(written);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_JsonWriteHandshakeAnswer);

// The text comes from the writer and is made once, before timing. Each pass also destroys the
// message it read, so that cleanup is part of the time. Throughput is counted in bytes of JSON
// text.
void BM_JsonReadHandshakeAnswer(benchmark::State& state) {
    const std::string text = to_json(handshake_answer()).value();
    for (auto _ : state) {
        auto message = read_control_message(text);
        benchmark::DoNotOptimize(message);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonReadHandshakeAnswer);

void BM_JsonWriteStreamOpenPayload(benchmark::State& state) {
    const StreamOpenPayload payload = open_payload();
    std::string out;
    for (auto _ : state) {
        out.clear();
        auto written = append_json(out, payload);
        benchmark::DoNotOptimize(written);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_JsonWriteStreamOpenPayload);

// No byte count is set, so the result is time per payload.
void BM_JsonReadStreamOpenPayload(benchmark::State& state) {
    const std::string text = to_json(open_payload()).value();
    for (auto _ : state) {
        auto payload = read_stream_open_payload(text);
        benchmark::DoNotOptimize(payload);
    }
}
BENCHMARK(BM_JsonReadStreamOpenPayload);

// Reads a fixed literal rather than the writer's output, so a change in the writer leaves this
// input as it is.
void BM_JsonReadHeartbeat(benchmark::State& state) {
    const std::string text = R"({"type":"Heartbeat","payload":{"timestamp":1700000000}})";
    for (auto _ : state) {
        auto message = read_control_message(text);
        benchmark::DoNotOptimize(message);
    }
}
BENCHMARK(BM_JsonReadHeartbeat);

}  // namespace
}  // namespace varnolink
