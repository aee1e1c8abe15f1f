// capture_request and capture_response run inline on the first chunk of every
// HTTP stream, before it is forwarded; append_response_body on later chunks.
#include <benchmark/benchmark.h>

#include <string>

#include "agent/http_capture.hpp"

namespace varnolink {
namespace {

const std::string sample_request =
    "POST /api/items?page=2 HTTP/1.1\r\nHost: myapp.localhost:8080\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64) Gecko/20100101 Firefox/128.0\r\n"
    "Accept: application/json\r\nAccept-Language: en-GB,en;q=0.5\r\n"
    "Accept-Encoding: gzip, deflate\r\nContent-Type: application/json\r\n"
    "Content-Length: 27\r\nConnection: keep-alive\r\nCookie: session=abc123; theme=dark\r\n"
    "\r\n{\"name\":\"widget\",\"qty\":12}";

std::string response_chunk(std::size_t size) {
    std::string head =
        "HTTP/1.1 200 OK\r\nServer: nginx/1.22.1\r\nDate: Mon, 15 Dec 2025 14:00:00 GMT\r\n"
        "Content-Type: application/octet-stream\r\nContent-Length: 65536\r\n"
        "Last-Modified: Mon, 15 Dec 2025 13:00:00 GMT\r\nConnection: keep-alive\r\n"
        "ETag: \"693f9a30-10000\"\r\nAccept-Ranges: bytes\r\n\r\n";
    head.resize(size, 'b');
    return head;
}

void BM_CaptureRequest(benchmark::State& state) {
    for (auto _ : state) {
        auto request = capture_request(sample_request);
        benchmark::DoNotOptimize(request);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sample_request.size()));
}
BENCHMARK(BM_CaptureRequest);

void BM_CaptureResponse(benchmark::State& state) {
    const std::string chunk = response_chunk(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        CapturedResponse response;
        const bool captured = capture_response(chunk, response);
        benchmark::DoNotOptimize(captured);
        benchmark::DoNotOptimize(response);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunk.size()));
}
BENCHMARK(BM_CaptureResponse)->Arg(400)->Arg(16384);

// A 64 KiB answer read in 16 KiB chunks: the first is parsed, the rest (each
// `later`) appended until the kept body passes its limit.
void capture_64kib_answer(benchmark::State& state, const std::string& later) {
    const std::string first = response_chunk(16384);
    for (auto _ : state) {
        CapturedResponse response;
        capture_response(first, response);
        for (int i = 0; i < 3; ++i) append_response_body(later, response);
        benchmark::DoNotOptimize(response);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 65536));
}

void BM_CaptureResponse64KiB(benchmark::State& state) {
    capture_64kib_answer(state, std::string(16384, 'b'));
}
BENCHMARK(BM_CaptureResponse64KiB);

// The same with a binary body (every byte value, as the benchmark's 1 MiB file
// holds): most bytes are not UTF-8 and become replacement characters.
void BM_CaptureBinaryResponse64KiB(benchmark::State& state) {
    std::string later(16384, '\0');
    for (std::size_t i = 0; i < later.size(); ++i) {
        later[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    }
    capture_64kib_answer(state, later);
}
BENCHMARK(BM_CaptureBinaryResponse64KiB);

}  // namespace
}  // namespace varnolink
