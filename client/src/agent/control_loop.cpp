#include "agent/control_loop.hpp"

#include <exception>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "agent/console_output.hpp"
#include "agent/stream_forwarding.hpp"
#include "agent/task_join.hpp"
#include "support/console_style.hpp"
#include "support/pool_strand.hpp"

namespace varnolink {
namespace {

// What the reader and every stream it starts share.
struct SessionShared {
    std::shared_ptr<StreamTable> table;
    // The session's own sending end (for Pong); each stream gets a copy.
    OutboundSender outbound;
    ControlLoopSettings settings;
    // Gives a burst's memory back once its last stream has ended.
    std::shared_ptr<StreamCensus> census = StreamCensus::create();
};

void start_stream(SessionShared& shared, std::uint64_t stream_id, std::uint64_t generation,
                  TunnelProtocol protocol, ChannelReceiver<Bytes> inbound) {
    StreamContext context{stream_id,
                          generation,
                          shared.outbound,
                          shared.table,
                          shared.settings.store,
                          shared.settings.local_port,
                          protocol,
                          shared.census->enter()};
    // The task holds references to everything it touches, so it may outlive
    // the session; it prints nothing, and nothing it could throw may escape.
    net::co_spawn(make_pool_strand(shared.settings.stream_executor),
                  run_stream(std::move(context), std::move(inbound)), [](std::exception_ptr) {});
}

net::awaitable<void> deliver(Frame::StreamData data, SessionShared& shared) {
    auto guard = co_await shared.table->lock().lock_shared();
    // An unknown stream or a closed queue drops the data.
    StreamTable::Sender* sender = shared.table->find(guard, data.stream_id);
    if (sender == nullptr) co_return;
    // Room in the queue: no suspension. Only a full queue takes the waiting
    // path (try_send drops what it refuses, so it gets its own reference).
    if (sender->try_send(data.data)) co_return;
    co_await sender->send(std::move(data.data));
}

net::awaitable<void> open_stream(Frame::StreamOpen open, SessionShared& shared) {
    auto queue = make_bounded_channel<Bytes>(kStreamQueueCapacity);
    std::uint64_t generation = 0;
    {
        auto guard = co_await shared.table->lock().lock();
        generation = shared.table->insert(guard, open.stream_id, std::move(queue.first));
    }
    start_stream(shared, open.stream_id, generation, open.payload.protocol,
                 std::move(queue.second));
}

net::awaitable<void> close_stream(Frame::StreamClose close, SessionShared& shared) {
    auto guard = co_await shared.table->lock().lock();
    shared.table->erase(guard, close.stream_id);
}

// g++ 12 mishandles the lifetime of variables declared in conditions and of
// temporaries inside co_await expressions, so coroutines here declare what
// crosses a suspension as named locals.
net::awaitable<void> route(Frame frame, SessionShared& shared) {
    if (std::holds_alternative<Frame::StreamData>(frame.value)) {
        co_await deliver(std::get<Frame::StreamData>(std::move(frame.value)), shared);
    } else if (std::holds_alternative<Frame::StreamOpen>(frame.value)) {
        co_await open_stream(std::get<Frame::StreamOpen>(std::move(frame.value)), shared);
    } else if (std::holds_alternative<Frame::StreamClose>(frame.value)) {
        co_await close_stream(std::get<Frame::StreamClose>(frame.value), shared);
    } else if (std::holds_alternative<Frame::Ping>(frame.value)) {
        // The writer drains the queue meanwhile, so waiting for room is safe.
        Frame pong{Frame::Pong{}};
        co_await shared.outbound.send(std::move(pong));
    }
    // Control messages and Pong need no action.
}

// The active session's state, in run_control_loop's frame, which outlives
// both sides.
//
// Thread safety: touched only from the session strand.
struct SessionLoop {
    SessionLoop(TransportReader r, TransportWriter w, OutboundReceiver o, SessionShared s)
        : reader(std::move(r)),
          writer(std::move(w)),
          outbound(std::move(o)),
          shared(std::move(s)) {}

    TransportReader reader;
    TransportWriter writer;
    OutboundReceiver outbound;
    SessionShared shared;
    // Wakes the reader from any wait once the writer has failed.
    net::cancellation_signal stop_reader;
    bool reader_running = true;
    bool writer_ended = false;
};

net::awaitable<void> read_frames(SessionLoop& loop) {
    try {
        for (;;) {
            auto received = co_await loop.reader.recv();
            // The writer failed and closed the connection: not the relay's doing.
            if (loop.writer_ended) break;
            if (!received) {
                print_stderr("\n" + styled("ERROR:", {Sgr::Red}) +
                             " Connection error: " + received.error().message() + "\n");
                break;
            }
            if (!*received) {
                print_stdout("\n" +
                             styled("\u26A0\uFE0F Relay server closed connection.", {Sgr::Yellow}) +
                             "\n");
                break;
            }
            co_await route(std::move(**received), loop.shared);
        }
    } catch (...) {
        // A wait cut short because the writer ended the session; anything
        // else that fails here ends the session the same way.
    }
    loop.reader_running = false;
    // The writer finishes at once: its wait ends and its writes fail.
    loop.reader.close();
    loop.outbound.close();
}

std::size_t wire_size(const Frame& frame) {
    if (const auto* data = std::get_if<Frame::StreamData>(&frame.value)) {
        return Frame::header_size + data->data.size();
    }
    return Frame::header_size;
}

net::awaitable<void> write_frames(SessionLoop& loop) {
    try {
        std::vector<Frame> batch;
        batch.reserve(kMaxBatchFrames);
        for (;;) {
            std::optional<Frame> frame = co_await loop.outbound.recv();
            if (!frame) break;  // the reader has ended the session
            std::size_t bytes = wire_size(*frame);
            batch.push_back(std::move(*frame));
            // Whatever else is already queued goes out in the same write.
            while (batch.size() < kMaxBatchFrames && bytes < kMaxBatchBytes &&
                   loop.outbound.has_ready()) {
                std::optional<Frame> more = co_await loop.outbound.recv();
                if (!more) break;
                bytes += wire_size(*more);
                batch.push_back(std::move(*more));
            }
            const auto written = co_await loop.writer.send_batch(batch);
            batch.clear();
            if (!written) break;  // a failed write ends the session silently
        }
    } catch (...) {
        // Ends the session like a failed write.
    }
    loop.writer_ended = true;
    loop.writer.close();
    // Refuses further frames and wakes a reader waiting to queue a Pong.
    loop.outbound.close();
    if (loop.reader_running) loop.stop_reader.emit(net::cancellation_type::terminal);
}

}  // namespace

net::awaitable<void> run_control_loop(Transport transport, ControlLoopSettings settings) {
    // No structured bindings in coroutines: g++ 12 mishandles their lifetime
    // across a suspension.
    auto outbound = make_outbound_queue();
    auto halves = std::move(transport).split();
    SessionLoop loop{std::move(halves.first), std::move(halves.second), std::move(outbound.second),
                     SessionShared{std::make_shared<StreamTable>(), std::move(outbound.first),
                                   std::move(settings)}};

    // Reader and writer on one strand; whichever ends first ends the other.
    // The writer carries no cancellation slot, so its queue waits keep their
    // fast path; the reader's slot is only ever used after a failed write.
    const auto strand = make_pool_strand(loop.shared.settings.stream_executor);
    TaskJoin join;
    net::co_spawn(strand, read_frames(loop),
                  net::bind_cancellation_slot(loop.stop_reader.slot(), join.completion()));
    net::co_spawn(strand, write_frames(loop), join.completion());
    co_await join.wait();
    // Stream tasks still running see the queue refuse their frames and end.
}

}  // namespace varnolink
