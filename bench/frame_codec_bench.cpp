// Frame::encode and Frame::decode: the per-frame work of every chunk that
// crosses the relay connection.
#include <benchmark/benchmark.h>

#include <string>

#include "transport/frame.hpp"

namespace varnolink {
namespace {

Bytes payload(std::size_t size) {
    return Bytes::from_string(std::string(size, 'x'));
}

// The frame is built once and encoded anew on each pass. Throughput counts the payload's bytes and
// not the framing around them, as in the decode benchmark, so the two can be compared at 100 and
// 16384 bytes.
void BM_FrameEncodeStreamData(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const Frame frame{Frame::StreamData{42, payload(size)}};
    for (auto _ : state) {
        auto body = frame.encode();
        benchmark::DoNotOptimize(body);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_FrameEncodeStreamData)->Arg(100)->Arg(16384);

// Decodes the same body over and over. Encoding it and unwrapping the result happen before the
// loop, so neither is timed, while destroying each decoded frame is.
void BM_FrameDecodeStreamData(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const Bytes body = Frame{Frame::StreamData{42, payload(size)}}.encode().value();
    for (auto _ : state) {
        auto frame = Frame::decode(body);
        benchmark::DoNotOptimize(frame);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_FrameDecodeStreamData)->Arg(100)->Arg(16384);

// Takes no size argument and sets no byte count, so it reports time per frame for one fixed
// payload.
void BM_FrameEncodeStreamOpen(benchmark::State& state) {
    const Frame frame{Frame::StreamOpen{
        7, StreamOpenPayload{"tun-1a2b3c4d", "203.0.113.9", TunnelProtocol::Http}}};
    for (auto _ : state) {
        auto body = frame.encode();
        benchmark::DoNotOptimize(body);
    }
}
BENCHMARK(BM_FrameEncodeStreamOpen);

void BM_FrameDecodeStreamOpen(benchmark::State& state) {
    const Bytes body = Frame{Frame::StreamOpen{7, StreamOpenPayload{"tun-1a2b3c4d", "203.0.113.9",
                                                                    TunnelProtocol::Http}}}
                           .encode()
                           .value();
    for (auto _ : state) {
        auto frame = Frame::decode(body);
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(BM_FrameDecodeStreamOpen);

// This frame is built from a single number, with no data or open payload, so among the decode
// benchmarks here it has the least content to handle.
void BM_FrameDecodeStreamClose(benchmark::State& state) {
    const Bytes body = Frame{Frame::StreamClose{258}}.encode().value();
    for (auto _ : state) {
        auto frame = Frame::decode(body);
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(BM_FrameDecodeStreamClose);

}  // namespace
}  // namespace varnolink
