#include "agent/relay_session.hpp"

#include <cassert>
#include <optional>
#include <utility>
#include <variant>

#include <boost/system/system_error.hpp>

#include "agent/banner.hpp"
#include "agent/console_output.hpp"
#include "agent/relay_connect.hpp"
#include "support/console_style.hpp"
#include "support/pool_strand.hpp"
#include "support/task_join.hpp"
#include "support/unexpected_failure.hpp"
#include "support/uuid.hpp"

namespace varnolink {
namespace {

// "tun-" and the first 8 hex digits of a fresh v4 UUID.
std::string new_tunnel_id() {
    return "tun-" + new_uuid_v4().substr(0, 8);
}

Frame handshake_frame(const TunnelSettings& settings) {
    TunnelRegistrationRequest request;
    request.tunnel_id = new_tunnel_id();
    request.protocol = settings.protocol;
    request.local_port = settings.local_port;
    request.subdomain = settings.subdomain;
    request.custom_domain = settings.custom_domain;
    request.remote_port = settings.remote_port;

    ClientHandshake handshake;
    handshake.client_version = VARNOLINK_VERSION;
    handshake.client_name = handshake_client_name;
    handshake.auth_token = settings.auth_token;
    handshake.tunnels.push_back(std::move(request));
    return Frame{Frame::Control{ControlMessage{std::move(handshake)}}};
}

// Judges the one frame that answers the handshake: the granted tunnel, or the
// error to return (after printing a rejection).
CommandResult<TunnelRegistrationResponse> judge_answer(const std::optional<Frame>& answer) {
    if (!answer) return Error("Unexpected response from server: None");
    const auto* control = std::get_if<Frame::Control>(&answer->value);
    const auto* response =
        control ? std::get_if<ServerHandshakeResponse>(&control->message.value) : nullptr;
    if (response == nullptr) {
        return Error("Unexpected response from server: Some(" + answer->debug_text() + ")");
    }
    if (!response->success) {
        const std::string reason = response->error.value_or("Unknown server error");
        print_stderr("\n" + styled("Tunnel Registration Rejected:", {Sgr::Bold, Sgr::BrightRed}) +
                     " " + reason + "\n");
        return Error(reason);
    }
    if (response->tunnels.empty()) return Error("Server returned no tunnel configurations");
    return response->tunnels.front();
}

// The executor beneath a strand: streams get strands of their own over it
// instead of queueing behind the caller's strand.
net::any_io_executor base_executor(const net::any_io_executor& executor) {
    using IoStrand = net::strand<net::io_context::executor_type>;
    using AnyStrand = net::strand<net::any_io_executor>;
    if (const auto* strand = executor.target<IoStrand>()) return strand->get_inner_executor();
    if (const auto* strand = executor.target<AnyStrand>()) return strand->get_inner_executor();
    return executor;
}

std::size_t wire_size(const Frame& frame) {
    if (const auto* data = std::get_if<Frame::StreamData>(&frame.value)) {
        return Frame::header_size + data->data.size();
    }
    return Frame::header_size;
}

}  // namespace

net::awaitable<CommandResult<>> run_tunnel(TunnelSettings settings) {
    print_stdout(styled("Connecting to Varnolta Relay Server...", {Sgr::Dim}) + "\n");

    auto connected = co_await connect_to_relay(settings.server_addr);
    if (!connected) {
        print_stderr(styled("ERROR:", {Sgr::Bold, Sgr::BrightRed}) +
                     " Failed to connect to Varnolta relay at " + settings.server_addr + ": " +
                     connected.error() + "\n");
        co_return Error(std::move(connected).error());
    }
    Transport transport(std::move(connected).value());

    Frame handshake = handshake_frame(settings);
    auto sent = co_await transport.send(std::move(handshake));
    if (!sent) co_return sent.error().to_error();
    auto answer = co_await transport.recv();
    if (!answer) co_return answer.error().to_error();
    auto granted = judge_answer(*answer);
    if (!granted) co_return std::move(granted).error();

    // Before the banner: a script that has seen the banner finds the address in the inspector.
    assert(settings.status);
    settings.status->set_public_url(granted->public_url);
    print_stdout(banner_text(color_enabled(), granted->public_url, settings.local_port,
                             settings.protocol, settings.server_addr));

    auto environment = std::make_shared<StreamEnvironment>();
    environment->store = std::move(settings.store);
    environment->local_port = settings.local_port;
    environment->tunnel = std::move(settings.status);
    const net::any_io_executor caller = co_await net::this_coro::executor;
    RelaySession session(std::move(transport), std::move(environment), base_executor(caller));
    co_await session.run();
    co_return Ok{};
}

RelaySession::RelaySession(Transport transport, std::shared_ptr<StreamEnvironment> environment,
                           net::any_io_executor stream_executor)
    : RelaySession(std::move(transport).split(),
                   make_bounded_channel<Frame>(outbound_queue_capacity), std::move(environment),
                   std::move(stream_executor)) {}

RelaySession::RelaySession(std::pair<TransportReader, TransportWriter> halves,
                           std::pair<OutboundSender, ChannelReceiver<Frame>> outbound,
                           std::shared_ptr<StreamEnvironment> environment,
                           net::any_io_executor stream_executor)
    : reader_(std::move(halves.first)),
      writer_(std::move(halves.second)),
      outbound_(std::move(outbound.first)),
      outbound_queue_(std::move(outbound.second)),
      environment_(std::move(environment)),
      stream_executor_(std::move(stream_executor)) {}

net::awaitable<void> RelaySession::run() {
    // Reader and writer on one strand; whichever ends first stops the session,
    // which ends the other. Neither task carries a cancellation slot, so their
    // queue waits keep their fast path; stop() reaches the reader's waits
    // through the slot they are given.
    const auto strand = make_pool_strand(stream_executor_);
    TaskJoin join;
    net::co_spawn(strand, read_frames(), join.completion("relay session reader"));
    net::co_spawn(strand, write_frames(), join.completion("relay session writer"));
    co_await join.wait();
}

void RelaySession::stop(SessionEnd why, std::string_view error) {
    if (stopped_) return;
    stopped_ = true;
    switch (why) {
        case SessionEnd::RelayClosed:
            print_stdout("\n" +
                         styled("\u26A0\uFE0F Relay server closed connection.", {Sgr::Yellow}) +
                         "\n");
            break;
        case SessionEnd::ReceiveError:
            print_stderr("\n" + styled("ERROR:", {Sgr::Red}) +
                         " Connection error: " + std::string(error) + "\n");
            break;
        case SessionEnd::WriteFailed:
        case SessionEnd::Failed: break;
    }
    // Both halves' pending operations complete: the reader sees the end, the
    // writer's writes fail.
    reader_.close();
    // Refuses further frames (stream tasks see the session has ended) and ends
    // the writer's wait; what is queued can no longer be written.
    outbound_queue_.abort();
    // A reader waiting for a lock or for room in a queue is woken; a reader
    // elsewhere is not touched and sees stopped_ at its next step.
    stop_reader_.emit(net::cancellation_type::terminal);
}

net::awaitable<void> RelaySession::read_frames() {
    try {
        while (!stopped_) {
            RelayInput input = co_await reader_.recv();
            // Stopped by the writer meanwhile: the connection was closed here,
            // not by the relay.
            if (stopped_) break;
            co_await route_next(std::move(input));
        }
    } catch (const boost::system::system_error& e) {
        // A wait cut short by stop() is the expected way out of a wait.
        if (!(stopped_ && e.code() == net::error::operation_aborted)) {
            report_unexpected_failure("relay session reader", std::current_exception());
        }
    } catch (const std::exception&) {
        report_unexpected_failure("relay session reader", std::current_exception());
    }
    // After an unexpected failure the session still ends the one way; after
    // any other ending this does nothing.
    stop(SessionEnd::Failed);
}

net::awaitable<void> RelaySession::route_next(RelayInput input) {
    StreamTable& table = environment_->table;
    auto guard = co_await table.lock().lock_shared(stop_reader_.slot());
    // Stopped while the lock was on its way: the session no longer delivers.
    if (stopped_) co_return;
    RouteAction action = route_input(std::move(input), table, guard);

    if (auto* deliver = std::get_if<route::DeliverChunk>(&action)) {
        // Under the read guard, so the stream's removal waits for this delivery.
        // Room in the queue: no suspension. Only a full queue takes the waiting
        // path (try_send drops what it refuses, so it gets its own reference).
        if (deliver->queue->try_send(deliver->data)) co_return;
        co_await deliver->queue->send(std::move(deliver->data), stop_reader_.slot());
        co_return;
    }
    guard.unlock();
    if (auto* open = std::get_if<route::OpenStream>(&action)) {
        co_await open_stream(*open);
    } else if (auto* close = std::get_if<route::CloseStream>(&action)) {
        co_await close_stream(*close);
    } else if (std::holds_alternative<route::QueuePong>(action)) {
        // The writer drains the queue meanwhile, so waiting for room is safe; a
        // refused Pong (the session has ended) is of no matter.
        Frame pong{Frame::Pong{}};
        co_await outbound_.send(std::move(pong));
    } else if (auto* end = std::get_if<route::EndSession>(&action)) {
        stop(end->why, end->error);
    }
}

net::awaitable<void> RelaySession::open_stream(route::OpenStream open) {
    auto queue = make_bounded_channel<Bytes>(stream_queue_capacity);
    std::uint64_t generation = 0;
    {
        StreamTable& table = environment_->table;
        auto guard = co_await table.lock().lock(stop_reader_.slot());
        // Stopped while the lock was on its way: no new stream.
        if (stopped_) co_return;
        generation = table.insert(guard, open.stream_id, std::move(queue.first));
    }
    StreamContext context{open.stream_id, generation,   open.protocol,
                          outbound_,      environment_, census_->enter()};
    // The task holds references to everything it touches, so it may outlive
    // the session. It prints nothing: a stream's ordinary failures are handled
    // inside it, and only a bug escaping it is reported.
    net::co_spawn(make_pool_strand(stream_executor_),
                  run_stream(std::move(context), std::move(queue.second)),
                  report_if_failed("stream task"));
}

net::awaitable<void> RelaySession::close_stream(route::CloseStream close) {
    StreamTable& table = environment_->table;
    auto guard = co_await table.lock().lock(stop_reader_.slot());
    table.erase(guard, close.stream_id);
}

net::awaitable<void> RelaySession::write_frames() {
    std::vector<Frame> batch;
    batch.reserve(max_batch_frames);
    SessionEnd why = SessionEnd::WriteFailed;
    try {
        // Whatever is queued goes out in one write, in queue order. The queue
        // ends only through stop().
        while (co_await outbound_queue_.recv_batch(batch, max_batch_frames, max_batch_bytes,
                                                   &wire_size)) {
            const auto written = co_await writer_.send_batch(batch);
            batch.clear();
            if (!written) break;
        }
    } catch (const std::exception&) {
        report_unexpected_failure("relay session writer", std::current_exception());
        why = SessionEnd::Failed;
    }
    // A failed write ends the session silently; after any other ending this
    // does nothing.
    stop(why);
}

}  // namespace varnolink
