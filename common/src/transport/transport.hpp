#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "support/net.hpp"
#include "support/result.hpp"
#include "transport/frame.hpp"
#include "transport/frame_splitter.hpp"
#include "transport/tunnel_error.hpp"

namespace varnolink {

namespace detail {
// The connection both halves of a transport share.
struct TransportConnection {
    explicit TransportConnection(net::ip::tcp::socket s) : socket(std::move(s)) {}
    net::ip::tcp::socket socket;
    bool closed = false;
};
}  // namespace detail

// The receiving half: cuts the byte stream into frames and decodes them.
//
// Thread safety: not thread-safe. Use it from one coroutine on the
// connection's strand; the TransportWriter of the same connection may be used
// at the same time by another coroutine on that strand.
class TransportReader {
public:
    explicit TransportReader(std::shared_ptr<detail::TransportConnection> connection);

    // The next frame; nullopt when the relay closed the connection between
    // frames (and on every call after an I/O failure or close()). A Protocol
    // or Serialization error consumes only the bad frame. Abandoning a pending
    // call (cancel(), or the awaiting coroutine's cancellation slot) loses no
    // byte: it completes with Io(operation_aborted) and the next call resumes.
    // The reader must outlive the call.
    net::awaitable<Result<std::optional<Frame>, TunnelError>> recv();

    // Makes a pending recv() complete promptly with Io(operation_aborted),
    // leaving the read state intact. Does not touch the writing side.
    void cancel();
    // Shuts the connection down both ways and closes it; pending operations
    // of both halves complete, and later recv() calls return end of stream.
    void close();

    net::any_io_executor get_executor() const { return connection_->socket.get_executor(); }

private:
    std::shared_ptr<detail::TransportConnection> connection_;
    FrameSplitter splitter_;
    bool ended_ = false;  // end of stream seen, or a failure that ends reading
    // Boxed so the reader stays movable (split() moves it out of Transport).
    std::unique_ptr<net::cancellation_signal> cancel_signal_;
};

// The sending half: writes frames length-prefixed, data gathered from the
// frames' own buffers so stream data is never copied.
//
// Thread safety: not thread-safe; see TransportReader.
class TransportWriter {
public:
    explicit TransportWriter(std::shared_ptr<detail::TransportConnection> connection);

    // Writes one frame; success once every byte is handed to the socket.
    // Nothing is written when the frame cannot be encoded (Serialization) or
    // its body exceeds max_frame_body_size (Io, "frame size too big").
    // The writer must outlive the call.
    net::awaitable<Result<Ok, TunnelError>> send(Frame frame);

    // Writes several frames in order with as few system calls as possible;
    // the bytes on the wire are those of one send() per frame. Behaves like
    // send() called for each frame in turn: a frame that cannot be encoded is
    // reported after the frames before it have been written, and nothing after
    // it is written. The frames must stay alive until the call completes.
    net::awaitable<Result<Ok, TunnelError>> send_batch(std::span<const Frame> frames);

    // As TransportReader::close().
    void close();

private:
    // One piece of the gathered write: a range of scratch_, or a data buffer.
    struct Piece {
        std::size_t scratch_offset = 0;
        std::size_t scratch_length = 0;
        const Bytes* data = nullptr;
    };

    std::shared_ptr<detail::TransportConnection> connection_;
    std::string scratch_;  // prefixes, headers, JSON and small data
    std::vector<Piece> pieces_;
    std::vector<net::const_buffer> buffers_;
};

// The framed transport over the relay connection. Set TCP_NODELAY on the
// socket before handing it over: every frame is one write, and Nagle's
// algorithm with delayed acknowledgements would stall request/response traffic.
//
// Thread safety: not thread-safe; one owning coroutine (or, after split(), one
// per half on the same strand). Dropping it (or both halves) closes the socket.
class Transport {
public:
    explicit Transport(net::ip::tcp::socket socket);

    net::awaitable<Result<std::optional<Frame>, TunnelError>> recv() { return reader_.recv(); }
    net::awaitable<Result<Ok, TunnelError>> send(Frame frame) {
        return writer_.send(std::move(frame));
    }
    net::awaitable<Result<Ok, TunnelError>> send_batch(std::span<const Frame> frames) {
        return writer_.send_batch(frames);
    }
    void cancel() { reader_.cancel(); }
    void close() { reader_.close(); }

    net::any_io_executor get_executor() const { return reader_.get_executor(); }

    // Halves for one reader and one writer coroutine working at once. The
    // transport itself must not be used afterwards.
    std::pair<TransportReader, TransportWriter> split() && {
        return {std::move(reader_), std::move(writer_)};
    }

private:
    explicit Transport(const std::shared_ptr<detail::TransportConnection>& connection)
        : reader_(connection), writer_(connection) {}

    TransportReader reader_;
    TransportWriter writer_;
};

}  // namespace varnolink
