/*
 * Serves one connected client: reads its handshake, refuses or accepts it, opens loopback
 * listeners for its tunnels and relays visitor connections over the client's single socket. run()
 * takes these phases in order. Until serve() the socket is read and written directly; afterwards a
 * Transport owns it. From then on read_loop() hands client data to visitor streams by id, while
 * stream opens, pings and pongs go through the outbound queue that write_loop() drains.
 * end_session() is the common teardown and takes effect once; since it can run while a coroutine
 * is suspended, ended_ is checked again after waits.
 */
#include "client_session.hpp"

#include <array>
#include <chrono>
#include <exception>
#include <string_view>

#include "console.hpp"
#include "support/platform_listener.hpp"
#include "support/pool_strand.hpp"
#include "support/task_join.hpp"
#include "support/unexpected_failure.hpp"
#include "transport/frame_limits.hpp"
#include "transport/tunnel_protocol.hpp"

namespace devrelay {

using varnolink::Bytes;
using varnolink::ClientHandshake;
using varnolink::exception_text;
using varnolink::Frame;
using varnolink::ServerHandshakeResponse;
using varnolink::StreamOpenPayload;
using varnolink::TunnelErrorKind;
using varnolink::TunnelProtocol;
using varnolink::TunnelRegistrationResponse;

namespace {

constexpr std::string_view server_version = "0.1.0";
constexpr std::size_t batch_size = 64;

// Appends one wire frame: the body length as four bytes, most significant first, then the body. A
// body of 300 bytes gets the prefix 00 00 01 2C.
void append_prefixed(std::string& out, std::string_view body) {
    const auto n = static_cast<std::uint32_t>(body.size());
    const char prefix[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                            static_cast<char>(n >> 8), static_cast<char>(n)};
    out.append(prefix, 4);
    out.append(body);
}

}  // namespace

// Delegates so that a single make_bounded_channel call supplies both ends; the other constructor
// then splits the pair into outbound_ and outbound_queue_.
ClientSession::ClientSession(net::ip::tcp::socket socket, net::any_io_executor io,
                             const RelayOptions& options, std::string client_id)
    : ClientSession(std::move(socket), std::move(io), options, std::move(client_id),
                    varnolink::make_bounded_channel<Frame>(outbound_capacity)) {}

// Members are initialised in declaration order, not in the order listed, so executor_ has to be
// declared before ping_timer_, which is built from it.
ClientSession::ClientSession(
    net::ip::tcp::socket socket, net::any_io_executor io, const RelayOptions& options,
    std::string client_id,
    std::pair<varnolink::ChannelSender<Frame>, varnolink::ChannelReceiver<Frame>> outbound)
    : executor_(socket.get_executor()),
      io_(std::move(io)),
      options_(options),
      client_id_(std::move(client_id)),
      socket_(std::move(socket)),
      outbound_(std::move(outbound.first)),
      outbound_queue_(std::move(outbound.second)),
      ping_timer_(executor_) {}

void ClientSession::shutdown() {
    // Posting moves the teardown onto the session's executor instead of running it in the caller,
    // and self keeps the session alive until then. shared_from_this() requires that a shared_ptr
    // already owns the session.
    net::post(executor_, [self = shared_from_this()] { self->end_session(); });
}

// Starts a task beside run(). The completion handler owns the session, so the task may use this
// until it ends, and an exception is logged there instead of escaping into the executor. what is
// kept as a bare pointer and must outlive the task, as a string literal does.
void ClientSession::spawn(net::awaitable<void> task, const char* what) {
    net::co_spawn(executor_, std::move(task),
                  [self = shared_from_this(), what](std::exception_ptr e) {
                      if (e) log("{}: {} failed: {}", self->client_id_, what, exception_text(e));
                  });
}

net::awaitable<void> ClientSession::run() {
    auto handshake = co_await read_handshake();
    // A shutdown may have run while the handshake was being read, so a valid handshake alone is
    // not enough to go on.
    if (!handshake || ended_) {
        end_session();
        co_return;
    }
    log("{}: handshake from {} {} with {} tunnel(s)", client_id_, handshake->client_name,
        handshake->client_version, handshake->tunnels.size());

    if (options_.close_on_handshake) {
        log("{}: closing instead of answering", client_id_);
        end_session();
        co_return;
    }
    // Sends a Ping where the client expects its answer, then waits for it to hang up.
    if (options_.ping_first) {
        if (co_await write_frame(Frame{Frame::Ping{}})) co_await linger();
        end_session();
        co_return;
    }
    // The token is compared only when the relay has one configured; a client that sends none then
    // differs too and is refused.
    if (options_.auth_token && handshake->auth_token != options_.auth_token) {
        co_await refuse(std::string("invalid token"));
        co_return;
    }
    if (options_.reject) {
        co_await refuse(options_.reject_reason);
        co_return;
    }

    // Stays empty under no_tunnels, so the client is accepted but gets no listeners.
    std::vector<TunnelRegistrationResponse> granted;
    if (!options_.no_tunnels) {
        auto result = grant(*handshake);
        // A string in the variant is the reason for refusal; otherwise index 0 holds the grants.
        if (auto* reason = std::get_if<std::string>(&result)) {
            co_await refuse(*reason);
            co_return;
        }
        granted = std::move(std::get<0>(result));
    }
    // The answer gets a copy of granted, because the original is moved into tunnels_ once the
    // answer has been written.
    ServerHandshakeResponse answer{true, client_id_, std::string(server_version), std::nullopt,
                                   granted};
    Frame answer_frame{Frame::Control{varnolink::ControlMessage{std::move(answer)}}};
    if (!co_await write_frame(std::move(answer_frame), options_.malformed_after_register)) {
        end_session();
        co_return;
    }
    // Filled only after the answer went out, so end_session() prints no closing line for tunnels
    // the client was never told about. The accept loops also start here, though the listeners have
    // been listening since grant(), so early visitors wait in the backlog.
    tunnels_ = std::move(granted);
    for (std::size_t i = 0; i < tunnels_.size(); ++i) {
        const auto& t = tunnels_[i];
        print_line(fmt::format("tunnel {} ready at {} ({}, client {}, local port {})", t.tunnel_id,
                               t.public_url, varnolink::json_name(t.protocol), client_id_,
                               t.local_port));
        // listeners_[i] belongs to tunnels_[i] because grant() appends to both lists once per
        // request.
        spawn(accept_loop(listeners_[i], t), "accept loop");
    }
    co_await serve();
}

net::awaitable<std::optional<ClientHandshake>> ClientSession::read_handshake() {
    // Read exactly one frame by hand: nothing after it is consumed, so the
    // transport that takes the socket over afterwards starts at a frame boundary.
    std::array<unsigned char, 4> prefix{};
    boost::system::error_code ec;
    co_await net::async_read(socket_, net::buffer(prefix),
                             net::redirect_error(net::use_awaitable, ec));
    if (ec) {
        log("{}: closed before the handshake: {}", client_id_, ec.message());
        co_return std::nullopt;
    }
    // Each byte is widened before the shift, since a byte promoted to int could be shifted into
    // the sign bit. The prefix 00 00 01 2C gives 300.
    const std::size_t size = (std::size_t{prefix[0]} << 24) | (std::size_t{prefix[1]} << 16) |
                             (std::size_t{prefix[2]} << 8) | std::size_t{prefix[3]};
    // The client chooses this length, so it is bounded before any memory is allocated for it.
    if (size > varnolink::max_frame_body_size) {
        log("{}: handshake frame of {} bytes is too big", client_id_, size);
        co_return std::nullopt;
    }
    // The buffer starts uninitialised because async_read either fills all of it or reports an
    // error, and on an error it is not decoded.
    auto storage = std::make_shared_for_overwrite<char[]>(size);
    co_await net::async_read(socket_, net::buffer(storage.get(), size),
                             net::redirect_error(net::use_awaitable, ec));
    if (ec) {
        log("{}: closed inside the handshake: {}", client_id_, ec.message());
        co_return std::nullopt;
    }
    auto frame = Frame::decode(Bytes::adopt(std::move(storage), size));
    if (!frame) {
        log("{}: bad handshake: {}", client_id_, frame.error().message());
        co_return std::nullopt;
    }
    const auto* control = std::get_if<Frame::Control>(&frame->value);
    const auto* handshake =
        control ? std::get_if<ClientHandshake>(&control->message.value) : nullptr;
    if (!handshake) {
        log("{}: first frame is not a handshake: {}", client_id_, frame->debug_text());
        co_return std::nullopt;
    }
    // Returns a copy, since the pointer leads into frame, which ends with this coroutine.
    co_return *handshake;
}

// Writes straight to socket_, so it works only before serve() moves the socket into the transport.
// The result is true once the whole buffer is written; an encoding failure sends nothing.
net::awaitable<bool> ClientSession::write_frame(Frame frame, bool then_malformed) {
    auto body = frame.encode();
    if (!body) {
        log("{}: cannot encode {}: {}", client_id_, frame.debug_text(), body.error().message());
        co_return false;
    }
    std::string wire;
    append_prefixed(wire, body->view());
    // Type code 0x07 is no frame at all.
    if (then_malformed) append_prefixed(wire, std::string_view("\x07", 1));
    boost::system::error_code ec;
    co_await net::async_write(socket_, net::buffer(wire),
                              net::redirect_error(net::use_awaitable, ec));
    if (ec) log("{}: write failed: {}", client_id_, ec.message());
    co_return !ec;
}

net::awaitable<void> ClientSession::refuse(std::optional<std::string> reason) {
    print_line(fmt::format("client {} rejected: {}", client_id_, reason.value_or("no reason")));
    ServerHandshakeResponse answer{
        false, client_id_, std::string(server_version), std::move(reason), {}};
    Frame answer_frame{Frame::Control{varnolink::ControlMessage{std::move(answer)}}};
    // Closing a socket that still has unread input can make TCP send a reset, which may discard
    // the answer before the client reads it, hence the wait before the teardown.
    if (co_await write_frame(std::move(answer_frame))) {
        co_await linger();
    }
    end_session();
}

net::awaitable<void> ClientSession::linger() {
    // Let the client read the answer and hang up first; its bytes are dropped.
    std::array<char, 4096> sink;
    // Ends when the client closes or when end_session() closes the socket under the pending read.
    // There is no time limit of its own.
    for (;;) {
        boost::system::error_code ec;
        co_await socket_.async_read_some(net::buffer(sink),
                                         net::redirect_error(net::use_awaitable, ec));
        if (ec || ended_) co_return;
    }
}

// Opens one loopback listener per request. The outcome is all or nothing: if one request gets no
// listener, those already opened are closed and a reason is returned instead of the grants.
std::variant<std::vector<TunnelRegistrationResponse>, std::string> ClientSession::grant(
    const ClientHandshake& handshake) {
    std::vector<TunnelRegistrationResponse> granted;
    const auto loopback = net::ip::make_address_v4("127.0.0.1");
    for (const auto& request : handshake.tunnels) {
        auto acceptor = std::make_shared<net::ip::tcp::acceptor>(executor_);
        boost::system::error_code ec;
        // May run twice on the same acceptor, so it closes whatever a failed first try left open.
        // After that each step runs only if the one before succeeded. The exclusive claim must
        // come before bind to affect it.
        auto open = [&](std::uint16_t port) {
            ec = {};
            acceptor->close(ec);
            acceptor->open(net::ip::tcp::v4(), ec);
            if (!ec) varnolink::claim_port_exclusively(*acceptor, ec);
            if (!ec) acceptor->bind({loopback, port}, ec);
            if (!ec) acceptor->listen(net::socket_base::max_listen_connections, ec);
            return !ec;
        };
        // The requested port when it is free, else any free one.
        const bool wanted = request.remote_port && *request.remote_port != 0;
        // If 8080 is requested and free, the first call succeeds and the second is skipped. If it
        // is taken, or no port was requested, open(0) lets the system choose one.
        if (!(wanted && open(*request.remote_port)) && !open(0)) {
            for (auto& l : listeners_) l->close(ec);
            listeners_.clear();
            return "cannot open a public listener: " + ec.message();
        }
        // Read back from the socket, because after open(0) only the system knows the port.
        const auto port = acceptor->local_endpoint(ec).port();
        const bool http = request.protocol == TunnelProtocol::Http;
        granted.push_back(TunnelRegistrationResponse{
            request.tunnel_id, request.protocol, request.subdomain, request.custom_domain,
            fmt::format("{}://127.0.0.1:{}", http ? "http" : "tcp", port), port,
            request.local_port});
        listeners_.push_back(std::move(acceptor));
    }
    return granted;
}

net::awaitable<void> ClientSession::serve() {
    boost::system::error_code ignored;
    socket_.set_option(net::ip::tcp::no_delay(true), ignored);
    // From here socket_ is moved-from and the two halves own the connection, which is why
    // end_session() closes through reader_ once it is set.
    auto halves = varnolink::Transport(std::move(socket_)).split();
    reader_.emplace(std::move(halves.first));
    writer_.emplace(std::move(halves.second));
    if (ended_) {  // shut down while the answer was being written
        end_session();
        co_return;
    }
    // An interval of 0 turns the regular pings off.
    if (options_.ping_interval_ms > 0) spawn(ping_loop(), "ping loop");
    // Each loop ends the session when it ends, which ends the other one;
    // joined without cancellation, which would send every queue wait down the
    // slow path.
    varnolink::TaskJoin both;
    net::co_spawn(executor_, read_loop(), both.completion("client read loop"));
    net::co_spawn(executor_, write_loop(), both.completion("client write loop"));
    // Both loops use this without owning the session, so run() must stay suspended here, and its
    // caller must keep the session alive, until both have ended.
    co_await both.wait();
    end_session();
    log("{}: session ended", client_id_);
}

net::awaitable<void> ClientSession::read_loop() {
    for (;;) {
        // There are three outcomes: an error, an empty value when the client has closed, or a
        // frame.
        auto received = co_await reader_->recv();
        if (!received) {
            const auto& error = received.error();
            if (error.kind() == TunnelErrorKind::Protocol ||
                error.kind() == TunnelErrorKind::Serialization) {
                log("{}: dropped a bad frame: {}", client_id_, error.message());
                continue;  // the transport stays at the next frame
            }
            if (!ended_) log("{}: connection error: {}", client_id_, error.message());
            break;
        }
        if (!received.value()) {
            log("{}: client closed the connection", client_id_);
            break;
        }
        Frame& frame = *received.value();
        if (auto* data = std::get_if<Frame::StreamData>(&frame.value)) {
            auto it = streams_.find(data->stream_id);
            if (it == streams_.end()) {
                log("{}: data for unknown stream {}", client_id_, data->stream_id);
                continue;
            }
            // Waits while this visitor's queue is full.
            const std::shared_ptr<VisitorStream> stream = it->second;
            // The local shared_ptr keeps the stream alive during the wait, when its map entry may
            // be erased. While this waits, no further frame is read from the client, for any
            // stream.
            co_await stream->deliver(std::move(data->data));
        } else if (auto* close = std::get_if<Frame::StreamClose>(&frame.value)) {
            const auto it = streams_.find(close->stream_id);
            // Ends only the input towards the visitor. The map entry stays until the stream's
            // run() completes, and a close for an unknown id is ignored.
            if (it != streams_.end()) it->second->end_input();
        } else if (std::holds_alternative<Frame::Ping>(frame.value)) {
            Frame pong{Frame::Pong{}};
            // Queued rather than written here, so that write_loop() stays the only user of
            // writer_.
            co_await outbound_.send(std::move(pong));
        } else {
            log("{}: ignored {}", client_id_, frame.debug_text());
        }
    }
    end_session();
}

net::awaitable<void> ClientSession::write_loop() {
    std::vector<Frame> batch;
    // Takes up to batch_size queued frames per round and sends them with one call. The vector is
    // reused, so it is cleared before the next round.
    while (co_await outbound_queue_.recv_batch(batch, batch_size)) {
        auto sent = co_await writer_->send_batch(batch);
        batch.clear();
        if (!sent) {
            if (!ended_) log("{}: write failed: {}", client_id_, sent.error().message());
            break;
        }
    }
    end_session();
}

net::awaitable<void> ClientSession::accept_loop(std::shared_ptr<net::ip::tcp::acceptor> acceptor,
                                                TunnelRegistrationResponse tunnel) {
    auto self = shared_from_this();  // for the completions of the streams it starts
    for (;;) {
        // Each visitor socket gets a fresh strand on io_, so its work runs apart from the
        // session's executor.
        net::any_io_executor strand = varnolink::make_pool_strand(io_);
        boost::system::error_code ec;
        net::ip::tcp::socket socket =
            co_await acceptor->async_accept(strand, net::redirect_error(net::use_awaitable, ec));
        // Checked before the error, so the failed accept that follows the closing of the listener
        // during teardown is not logged.
        if (ended_) co_return;
        if (ec) {
            if (ec == net::error::operation_aborted) co_return;
            // Out of descriptors and the like: pause instead of spinning.
            log("{}: accept on {}: {}", client_id_, tunnel.public_url, ec.message());
            net::steady_timer pause(executor_, std::chrono::milliseconds(50));
            co_await pause.async_wait(net::as_tuple(net::use_awaitable));
            continue;
        }
        boost::system::error_code ignored;
        socket.set_option(net::ip::tcp::no_delay(true), ignored);
        const auto peer = socket.remote_endpoint(ignored);
        // One counter serves all tunnels of the session, so an id alone identifies a stream in
        // streams_.
        const auto id = next_stream_id_++;
        auto stream = std::make_shared<VisitorStream>(std::move(socket), id, outbound_);
        // Registered before the open frame is queued, so the client's first data for this id
        // already finds the stream.
        streams_.emplace(id, stream);
        log("{}: stream {} opened from {} on {}", client_id_, id, peer.address().to_string(),
            tunnel.public_url);
        Frame open{Frame::StreamOpen{
            id, StreamOpenPayload{tunnel.tunnel_id, peer.address().to_string(), tunnel.protocol}}};
        // Queued before the stream starts reading, so it precedes the stream's data.
        if (!co_await outbound_.send(std::move(open))) {
            stream->abort();
            co_return;
        }
        // The completion holds the stream: its coroutines use it until they end.
        auto run = stream->run();
        net::co_spawn(stream->get_executor(), std::move(run),
                      [self, stream, id](std::exception_ptr e) {
                          if (e) log("stream {} failed: {}", id, exception_text(e));
                          // This handler runs for the stream's executor, while streams_ belongs to
                          // the session's, so the erase is posted there. After a teardown the id
                          // is already gone and the erase does nothing.
                          net::post(self->executor_, [self, id] { self->streams_.erase(id); });
                      });
    }
}

net::awaitable<void> ClientSession::ping_loop() {
    for (;;) {
        ping_timer_.expires_after(std::chrono::milliseconds(options_.ping_interval_ms));
        boost::system::error_code ec;
        co_await ping_timer_.async_wait(net::redirect_error(net::use_awaitable, ec));
        // end_session() cancels the timer, which wakes this wait with an error. Checking ended_ as
        // well covers a timer that had already expired when it was cancelled.
        if (ec || ended_) co_return;
        Frame ping{Frame::Ping{}};
        if (!co_await outbound_.send(std::move(ping))) co_return;
    }
}

void ClientSession::end_session() {
    // Several paths call this, often in turn: both loops, serve() and shutdown(). Setting the flag
    // before the teardown makes later calls return at once.
    if (ended_) return;
    ended_ = true;
    boost::system::error_code ignored;
    outbound_queue_.abort();
    ping_timer_.cancel();
    // Closing a listener completes its pending accept with an error, and the accept loop then
    // returns.
    for (auto& listener : listeners_) listener->close(ignored);
    // Streams remove themselves through posted handlers, so the map does not change during this
    // loop. Clearing it drops only the session's references; a running stream is still held by its
    // completion handler.
    for (auto& [id, stream] : streams_) stream->abort();
    streams_.clear();
    if (reader_) {
        reader_->close();
    } else {
        socket_.close(ignored);
    }
    for (const auto& t : tunnels_) print_line(fmt::format("tunnel {} closed", t.tunnel_id));
}

}  // namespace devrelay
