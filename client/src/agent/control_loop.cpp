#include "agent/control_loop.hpp"

#include <boost/asio/experimental/parallel_group.hpp>
#include <exception>
#include <utility>
#include <variant>
#include <vector>

#include "agent/console_output.hpp"
#include "agent/stream_forwarding.hpp"
#include "support/console_style.hpp"

namespace varnolink {
namespace {

// What the reader and every stream it starts share.
struct SessionShared {
    std::shared_ptr<StreamTable> table;
    // The session's own sending end (for Pong); each stream gets a copy.
    OutboundSender outbound;
    ControlLoopSettings settings;
};

void start_stream(SessionShared& shared, std::uint64_t stream_id, std::uint64_t generation,
                  TunnelProtocol protocol, ChannelReceiver<Bytes> inbound) {
    StreamContext context{stream_id,
                          generation,
                          shared.outbound,
                          shared.table,
                          shared.settings.store,
                          shared.settings.local_port,
                          protocol};
    // The task holds references to everything it touches, so it may outlive
    // the session; it prints nothing, and nothing it could throw may escape.
    net::co_spawn(net::make_strand(shared.settings.stream_executor),
                  run_stream(std::move(context), std::move(inbound)), [](std::exception_ptr) {});
}

net::awaitable<void> route(Frame frame, SessionShared& shared) {
    if (auto* data = std::get_if<Frame::StreamData>(&frame.value)) {
        auto guard = co_await shared.table->lock().lock_shared();
        // An unknown stream or a closed queue drops the data.
        if (auto* sender = shared.table->find(guard, data->stream_id)) {
            co_await sender->send(std::move(data->data));
        }
    } else if (auto* open = std::get_if<Frame::StreamOpen>(&frame.value)) {
        auto [sender, receiver] = make_bounded_channel<Bytes>(kStreamQueueCapacity);
        std::uint64_t generation = 0;
        {
            auto guard = co_await shared.table->lock().lock();
            generation = shared.table->insert(guard, open->stream_id, std::move(sender));
        }
        start_stream(shared, open->stream_id, generation, open->payload.protocol,
                     std::move(receiver));
    } else if (auto* close = std::get_if<Frame::StreamClose>(&frame.value)) {
        auto guard = co_await shared.table->lock().lock();
        shared.table->erase(guard, close->stream_id);
    } else if (std::holds_alternative<Frame::Ping>(frame.value)) {
        // The writer drains the queue meanwhile, so waiting for room is safe.
        co_await shared.outbound.send(Frame{Frame::Pong{}});
    }
    // Control messages and Pong need no action.
}

net::awaitable<bool> cancelled() {
    const auto state = co_await net::this_coro::cancellation_state;
    co_return state.cancelled() != net::cancellation_type::none;
}

net::awaitable<void> read_frames(TransportReader& reader, SessionShared& shared) {
    try {
        for (;;) {
            auto received = co_await reader.recv();
            // Ended from outside (the writer failed): not the relay's doing.
            if (co_await cancelled()) co_return;
            if (!received) {
                print_stderr("\n" + styled("ERROR:", {Sgr::Red}) +
                             " Connection error: " + received.error().message() + "\n");
                co_return;
            }
            if (!*received) {
                print_stdout("\n" +
                             styled("\u26A0\uFE0F Relay server closed connection.", {Sgr::Yellow}) +
                             "\n");
                co_return;
            }
            co_await route(std::move(**received), shared);
        }
    } catch (const boost::system::system_error&) {
        // A wait cancelled because the writer ended the session.
    }
}

std::size_t wire_size(const Frame& frame) {
    if (const auto* data = std::get_if<Frame::StreamData>(&frame.value)) {
        return Frame::header_size + data->data.size();
    }
    return Frame::header_size;
}

net::awaitable<void> write_frames(TransportWriter& writer, OutboundReceiver& outbound) {
    try {
        std::vector<Frame> batch;
        batch.reserve(kMaxBatchFrames);
        while (auto frame = co_await outbound.recv()) {
            std::size_t bytes = wire_size(*frame);
            batch.push_back(std::move(*frame));
            // Whatever else is already queued goes out in the same write.
            while (batch.size() < kMaxBatchFrames && bytes < kMaxBatchBytes &&
                   outbound.has_ready()) {
                auto more = co_await outbound.recv();
                if (!more) break;
                bytes += wire_size(*more);
                batch.push_back(std::move(*more));
            }
            const auto written = co_await writer.send_batch(batch);
            batch.clear();
            if (!written) co_return;  // a failed write ends the session silently
        }
    } catch (const boost::system::system_error&) {
        // A wait cancelled because the reader ended the session.
    }
}

}  // namespace

net::awaitable<void> run_control_loop(Transport transport, ControlLoopSettings settings) {
    auto [outbound_sender, outbound_receiver] = make_outbound_queue();
    SessionShared shared{std::make_shared<StreamTable>(), std::move(outbound_sender),
                         std::move(settings)};
    auto [reader, writer] = std::move(transport).split();

    const auto strand = net::make_strand(shared.settings.stream_executor);
    // Whichever side ends first cancels the other; both have ended when this
    // returns, so the references they hold stay valid throughout.
    auto [order, read_exception, write_exception] =
        co_await net::experimental::make_parallel_group(
            net::co_spawn(strand, read_frames(reader, shared), net::deferred),
            net::co_spawn(strand, write_frames(writer, outbound_receiver), net::deferred))
            .async_wait(net::experimental::wait_for_one(), net::use_awaitable);
    // Anything else either side threw ends the session just the same.
    static_cast<void>(order);
    static_cast<void>(read_exception);
    static_cast<void>(write_exception);

    // Stream tasks still running see the queue refuse their frames and end.
    reader.close();
    outbound_receiver.close();
}

}  // namespace varnolink
