// Transport send and receive over a real loopback connection: framing,
// gathered writes and zero-copy reads, system calls included. One thread runs
// both ends, so the figure is the whole cost of moving a frame through.
#include <benchmark/benchmark.h>

#include <exception>
#include <string>
#include <vector>

#include "transport/transport.hpp"

namespace varnolink {
namespace {

constexpr std::size_t frames_per_iteration = 64;

struct LoopbackTransports {
    // Declared before the transports so that it is destroyed after them, since their sockets
    // belong to it.
    net::io_context io{1};
    std::optional<Transport> sender;
    std::optional<Transport> receiver;

    // Port 0 lets the system choose a free port. The blocking connect can finish before accept is
    // called, because the kernel completes the handshake for a listening socket; that is why one
    // thread can do both.
    LoopbackTransports() {
        net::ip::tcp::acceptor acceptor(io, {net::ip::address_v4::loopback(), 0});
        net::ip::tcp::socket client(io);
        client.connect(acceptor.local_endpoint());
        net::ip::tcp::socket server = acceptor.accept();
        client.set_option(net::ip::tcp::no_delay(true));
        server.set_option(net::ip::tcp::no_delay(true));
        sender.emplace(std::move(client));
        receiver.emplace(std::move(server));
    }
};

// Takes `frames` and `ok` by reference, so both must outlive the coroutine; the caller ensures
// this by running the context until the work is done. Unbatched, each send is awaited before the
// next begins.
net::awaitable<void> send_all(Transport& transport, const std::vector<Frame>& frames, bool batched,
                              bool& ok) {
    if (batched) {
        const auto sent = co_await transport.send_batch(frames);
        if (!sent) ok = false;
        co_return;
    }
    for (const Frame& frame : frames) {
        const auto sent = co_await transport.send(frame);
        if (!sent) {
            ok = false;
            co_return;
        }
    }
}

net::awaitable<void> receive_all(Transport& transport, std::size_t count, std::size_t size,
                                 bool& ok) {
    for (std::size_t i = 0; i < count; ++i) {
        const auto received = co_await transport.recv();
        // Null when the receive failed, gave no frame or gave another kind of frame. Together with
        // the size test this checks type and length, not the payload's content.
        const Frame::StreamData* data =
            received && *received ? std::get_if<Frame::StreamData>(&(*received)->value) : nullptr;
        if (data == nullptr || data->data.size() != size) {
            ok = false;
            co_return;
        }
    }
}

// Both coroutines share one thread and take turns whenever one waits. At 16384 bytes a pass moves
// 64 frames, 1048576 bytes of payload, which may not fit in the socket buffers, so the receiver
// has to drain them while the sender is still at work.
void BM_TransportSendRecv(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const bool batched = state.range(1) != 0;
    LoopbackTransports pair;
    const Frame frame{Frame::StreamData{1, Bytes::from_string(std::string(size, 'x'))}};
    const std::vector<Frame> frames(frames_per_iteration, frame);
    bool ok = true;
    bool failed = false;
    // Notes an exception that escapes either coroutine; ordinary transport failures arrive through
    // `ok` instead.
    const auto on_end = [&failed](std::exception_ptr e) { failed = failed || e != nullptr; };
    for (auto _ : state) {
        net::co_spawn(pair.io, send_all(*pair.sender, frames, batched, ok), on_end);
        net::co_spawn(pair.io, receive_all(*pair.receiver, frames.size(), size, ok), on_end);
        // run() leaves the context stopped once it is out of work. Without the restart, the next
        // pass would return at once with nothing sent.
        pair.io.restart();
        pair.io.run();
        if (!ok || failed) {
            state.SkipWithError("a frame was lost or changed on the way");
            break;
        }
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * frames_per_iteration * size));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames_per_iteration));
}
BENCHMARK(BM_TransportSendRecv)
    ->ArgNames({"bytes", "batched"})
    ->Args({100, 0})
    ->Args({100, 1})
    ->Args({16384, 0})
    ->Args({16384, 1});

}  // namespace
}  // namespace varnolink
