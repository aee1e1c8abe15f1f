/*
 * Moves frames over a shared TCP connection. Receiving alternates between taking a complete body
 * from the splitter and reading more bytes into it, so partial input survives between calls.
 * Sending encodes a whole batch first, then hands small bytes and large data buffers to one
 * gathered write. Both halves share the socket and its closed flag, which is how closing either
 * one ends the other's reading.
 */
#include "transport/transport.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "support/gathered_write.hpp"
#include "transport/frame_wire.hpp"

namespace varnolink {

namespace {

// Stream data up to this size is copied next to its header instead of being
// gathered as a buffer of its own: one small copy is cheaper than an iovec.
constexpr std::size_t gather_threshold = 512;
// The scratch buffer is given back after a write that made it larger than this.
constexpr std::size_t scratch_keep_capacity = 64 * 1024;

// The flag is set before the socket closes so that a read woken by the close sees it and reports
// end of stream. Errors are ignored, which lets this run again on a connection already closed or
// lost.
void close_connection(detail::TransportConnection& connection) {
    connection.closed = true;
    boost::system::error_code ignored;
    connection.socket.shutdown(net::ip::tcp::socket::shutdown_both, ignored);
    connection.socket.close(ignored);
}

}  // namespace

TransportReader::TransportReader(std::shared_ptr<detail::TransportConnection> connection)
    : connection_(std::move(connection)),
      cancel_signal_(std::make_unique<net::cancellation_signal>()) {}

// The signal remembers nothing: with no recv pending, this does not affect a later one.
void TransportReader::cancel() {
    cancel_signal_->emit(net::cancellation_type::all);
}

void TransportReader::close() {
    close_connection(*connection_);
}

net::awaitable<Result<std::optional<Frame>, TunnelError>> TransportReader::recv() {
    using Received = Result<std::optional<Frame>, TunnelError>;
    while (true) {
        // Checked before the splitter, so frames still buffered are not delivered after a close.
        if (ended_ || connection_->closed) co_return Received(std::optional<Frame>{});

        auto body = splitter_.next();
        if (!body) {
            // The framing is lost: nothing after this prefix can be trusted.
            ended_ = true;
            co_return TunnelError::io(std::move(body).error());
        }
        if (body.value()) {
            auto frame = Frame::decode(std::move(*body.value()));
            // The bad body has already left the splitter and ended_ stays false, so the next call
            // continues with the following frame.
            if (!frame) co_return std::move(frame).error();
            co_return Received(std::optional<Frame>{std::move(frame).value()});
        }

        // Both cancel() and the awaiting coroutine's own cancellation reach
        // the read through our signal. A cancelled read has consumed nothing:
        // every byte received so far is in the splitter.
        auto state = co_await net::this_coro::cancellation_state;
        auto outer = state.slot();
        // The slot is connected only when the caller supports cancellation. The handler holds a
        // raw pointer to our signal and must be removed once the read is over.
        if (outer.is_connected()) {
            outer.assign([signal = cancel_signal_.get()](net::cancellation_type type) {
                signal->emit(type);
            });
        }
        const auto targets = splitter_.read_targets();
        std::array<net::mutable_buffer, FrameSplitter::max_spare_buffers + 1> buffers;
        const std::size_t buffer_count = std::min(targets.size(), buffers.size());
        for (std::size_t i = 0; i < buffer_count; ++i) {
            buffers[i] = net::buffer(targets[i].data(), targets[i].size());
        }
        auto [ec, count] = co_await connection_->socket.async_read_some(
            std::span<const net::mutable_buffer>(buffers.data(), buffer_count),
            net::bind_cancellation_slot(cancel_signal_->slot(), net::as_tuple(net::use_awaitable)));
        if (outer.is_connected()) outer.clear();
        // Comes before the error checks, because the boundary test below must count every byte
        // received.
        splitter_.commit(count);

        if (ec == net::error::eof) {
            ended_ = true;
            if (splitter_.at_frame_boundary()) co_return Received(std::optional<Frame>{});
            co_return TunnelError::io(
                IoError::custom(IoErrorKind::Other, "bytes remaining on stream"));
        }
        if (ec) {
            // Tested first because our own close also makes the read fail, and that counts as an
            // end, not an error.
            if (connection_->closed) co_return Received(std::optional<Frame>{});
            // An aborted read leaves the stream usable, so the next call may resume. Other errors
            // end reading for good.
            if (ec != net::error::operation_aborted) ended_ = true;
            co_return TunnelError::io(ec);
        }
    }
}

TransportWriter::TransportWriter(std::shared_ptr<detail::TransportConnection> connection)
    : connection_(std::move(connection)) {}

void TransportWriter::close() {
    close_connection(*connection_);
}

net::awaitable<Result<Ok, TunnelError>> TransportWriter::send(Frame frame) {
    // The frame parameter lives in this coroutine until the batch completes, so the span stays
    // valid during the write.
    co_return co_await send_batch(std::span<const Frame>(&frame, 1));
}

net::awaitable<Result<Ok, TunnelError>> TransportWriter::send_batch(std::span<const Frame> frames) {
    // Cleared on entry as well as at the end, since a call destroyed during its write never
    // reaches the clean-up.
    scratch_.clear();
    pieces_.clear();
    std::optional<TunnelError> encode_failure;
    std::size_t run_start = 0;  // start of the scratch bytes not yet in a piece
    for (const Frame& frame : frames) {
        auto head = append_frame_head(scratch_, frame, true);
        if (!head) {
            // The failure is kept for later, because the frames encoded before it must still be
            // written.
            encode_failure = std::move(head).error();
            break;
        }
        const auto* data = std::get_if<Frame::StreamData>(&frame.value);
        if (data == nullptr || data->data.empty()) continue;
        if (data->data.size() <= gather_threshold) {
            scratch_.append(data->data.view());
            continue;
        }
        // Offsets are stored because scratch_ may reallocate while it grows. For a Ping followed
        // by 600 bytes of stream data, the pieces are scratch bytes 0 to 17 (5 + 13) and the data
        // buffer, and the next run starts at 18.
        pieces_.push_back({run_start, scratch_.size() - run_start, nullptr});
        pieces_.push_back({0, 0, &data->data});
        run_start = scratch_.size();
    }
    if (scratch_.size() > run_start) {
        pieces_.push_back({run_start, scratch_.size() - run_start, nullptr});
    }

    // The scratch buffer no longer grows, so its addresses are stable now.
    buffers_.clear();
    std::size_t total = 0;
    for (const Piece& piece : pieces_) {
        const auto buffer =
            piece.data != nullptr
                ? net::const_buffer(piece.data->data(), piece.data->size())
                : net::const_buffer(scratch_.data() + piece.scratch_offset, piece.scratch_length);
        buffers_.push_back(buffer);
        total += buffer.size();
    }

    Result<Ok, TunnelError> result = Ok{};
    // Nothing is written for an empty batch or when the first frame fails to encode.
    if (total != 0) {
        auto [ec, written] = co_await write_gathered(connection_->socket, buffers_);
        if (ec) {
            result = TunnelError::io(ec);
        } else if (written < total) {
            result = TunnelError::io(
                IoError::custom(IoErrorKind::WriteZero, "failed to write frame to transport"));
        }
    }
    // These point into the caller's frames, which may be gone after this call.
    buffers_.clear();
    pieces_.clear();
    if (scratch_.capacity() > scratch_keep_capacity) scratch_ = std::string();
    // A write error takes precedence, since the frames before the bad one did not get through
    // either.
    if (result.ok() && encode_failure) co_return std::move(*encode_failure);
    co_return result;
}

// Both halves receive the same connection object, so the socket lives until the last of them is
// gone.
Transport::Transport(net::ip::tcp::socket socket)
    : Transport(std::make_shared<detail::TransportConnection>(std::move(socket))) {}

}  // namespace varnolink
