/*
 * Drives a Transport over a real loopback TCP connection and checks both directions at the byte
 * level. One end of the connection belongs to the transport, while the test reads and writes raw
 * bytes on the other, building its expected data with the small helpers at the top. Everything
 * runs on one io_context in the test's own thread, so a coroutine makes progress only while that
 * context is being run or polled. Data too large for the socket buffers must therefore be moved by
 * asynchronous operations on both ends, because a blocking call would stall the thread that has to
 * drain it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/experimental/parallel_group.hpp>

#include "transport/transport.hpp"

namespace varnolink {
namespace {

using Received = Result<std::optional<Frame>, TunnelError>;
using Sent = Result<Ok, TunnelError>;

// Gives the length prefix as four bytes, most significant first. Each cast keeps the low eight
// bits of the shifted value, so 258 becomes 00 00 01 02.
std::string prefix(std::uint32_t size) {
    return {static_cast<char>(size >> 24), static_cast<char>(size >> 16),
            static_cast<char>(size >> 8), static_cast<char>(size)};
}

// Builds the expected bytes of one frame. The prefix counts the body alone, not its own four
// bytes, and the frame must be encodable because the result is unwrapped without a check.
std::string wire(const Frame& frame) {
    const Bytes body = frame.encode().value();
    return prefix(static_cast<std::uint32_t>(body.size())) + std::string(body.view());
}

Frame data_frame(std::uint64_t stream_id, std::string data) {
    return Frame{Frame::StreamData{stream_id, Bytes::from_string(std::move(data))}};
}

// Fills the string with a sequence that makes lost, repeated or swapped bytes show up in a
// comparison. The values wrap modulo 256, starting 7, 138, 13, and since 131 is odd they repeat
// only after 256 bytes.
std::string pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 131 + 7);
    return s;
}

// co_spawn needs a default-constructible result to report an exception; a
// Result is not, so spawned tasks hand it over inside an optional.
template <class T>
net::awaitable<std::optional<T>> as_optional(net::awaitable<T> task) {
    co_return co_await std::move(task);
}

// A transport on one end of a real loopback connection; the test drives the
// other end (`peer`) directly.
class TransportTest : public ::testing::Test {
protected:
    // Also called from inside some tests to get a fresh connection: the assignments replace the
    // old peer socket and the old transport. Port 0 lets the system pick a free port, and the
    // blocking connect can finish before accept is called because the listening socket queues the
    // connection.
    void SetUp() override {
        net::ip::tcp::acceptor acceptor(io_, {net::ip::address_v4::loopback(), 0});
        net::ip::tcp::socket client(io_);
        client.connect(acceptor.local_endpoint());
        peer_ = acceptor.accept();
        client.set_option(net::ip::tcp::no_delay(true));
        peer_.set_option(net::ip::tcp::no_delay(true));
        transport_ = std::make_unique<Transport>(std::move(client));
    }

    // Runs `task` (and whatever else is queued) to completion.
    template <class T>
    T run(net::awaitable<T> task) {
        std::optional<T> result;
        std::exception_ptr failure;
        // The handler writes to locals by reference, which works because run() below does not
        // return while the task is unfinished.
        net::co_spawn(io_, as_optional(std::move(task)),
                      [&](std::exception_ptr e, std::optional<T> value) {
                          failure = e;
                          result = std::move(value);
                      });
        // A context that has run out of work stays stopped, and run() would then return at once
        // without starting the task.
        io_.restart();
        // Returns only when no work is left, so a peer write started earlier is finished here as
        // well, not just the task.
        io_.run();
        if (failure) std::rethrow_exception(failure);
        return std::move(*result);
    }

    // These two start a call and drive it to its end, so they suit calls that can finish with what
    // the peer has sent or is sending. A recv with no data on the way would block the test.
    Received recv() { return run(transport_->recv()); }
    Sent send(Frame frame) { return run(transport_->send(std::move(frame))); }

    // Blocks until the kernel has taken all the bytes. Nothing reads meanwhile, so the data has to
    // fit the socket buffers.
    void peer_write(std::string_view bytes) { net::write(peer_, net::buffer(bytes)); }
    // Waits for exactly this many bytes and leaves later ones in the socket for the next read.
    std::string peer_read(std::size_t count) {
        std::string bytes(count, '\0');
        net::read(peer_, net::buffer(bytes));
        return bytes;
    }
    // Writes from the peer while the transport is being driven.
    void peer_write_async(std::string bytes) {
        // The buffer passed to async_write does not own its bytes. The handler's copy of this
        // pointer keeps them alive until the write has completed.
        auto owned = std::make_shared<std::string>(std::move(bytes));
        net::async_write(peer_, net::buffer(*owned),
                         [owned](boost::system::error_code ec, std::size_t) { EXPECT_FALSE(ec); });
    }

    // Returns a Ping after a failure so that the caller always has a frame to compare. The ASSERT
    // macros cannot be used here, as they need a function returning void.
    static Frame expect_frame(const Received& received) {
        EXPECT_TRUE(received.ok()) << (received.ok() ? "" : received.error().message());
        if (!received.ok() || !received.value()) {
            ADD_FAILURE() << "no frame";
            return Frame{Frame::Ping{}};
        }
        return *received.value();
    }
    // A failed ASSERT leaves only this helper, so the calling test carries on with its next line.
    static void expect_end(const Received& received) {
        ASSERT_TRUE(received.ok()) << received.error().message();
        EXPECT_FALSE(received.value().has_value());
    }
    static void expect_error(const Received& received, std::string_view message) {
        ASSERT_FALSE(received.ok());
        EXPECT_EQ(received.error().message(), message);
    }

    // Declared before the socket and the transport because members are destroyed in reverse order,
    // and sockets must not outlive their context.
    net::io_context io_;
    net::ip::tcp::socket peer_{io_};
    std::unique_ptr<Transport> transport_;
};

// The second recv has to find its frame even when the first one read both from the socket. Surplus
// bytes must stay buffered between calls.
TEST_F(TransportTest, TwoFramesInOneSegmentComeOutOneByOne) {
    const Frame first = data_frame(1, "hello");
    const Frame second{Frame::StreamClose{1}};
    peer_write(wire(first) + wire(second));
    EXPECT_EQ(expect_frame(recv()), first);
    EXPECT_EQ(expect_frame(recv()), second);
}

TEST_F(TransportTest, AFrameWrittenByteByByteComesOutWhole) {
    const Frame frame{Frame::Control{ControlMessage{ControlMessage::TunnelClosed{"t", "r"}}}};
    const std::string bytes = wire(frame);
    // The writer runs beside the recv on the same context. The pause after each byte gives the
    // reader a chance to run, so it meets a partial prefix and then a partial body. References to
    // the locals stay valid because the recv below runs the context until this coroutine has ended
    // too.
    net::co_spawn(
        io_,
        [&]() -> net::awaitable<void> {
            net::steady_timer pause(io_);
            for (const char byte : bytes) {
                co_await net::async_write(peer_, net::buffer(&byte, 1), net::use_awaitable);
                pause.expires_after(std::chrono::milliseconds(1));
                co_await pause.async_wait(net::use_awaitable);
            }
        },
        [](std::exception_ptr e) { EXPECT_FALSE(e); });
    EXPECT_EQ(expect_frame(recv()), frame);
}

TEST_F(TransportTest, EndOfStreamBetweenFramesAndInsideThem) {
    struct Case {
        std::string tail;  // written after one complete frame, then the peer closes
        std::string_view error;
    };
    // The cases stop the stream right after a frame, inside a prefix, after a prefix without its
    // body, and inside a body. Only the first is a clean end.
    const Case cases[] = {
        {"", ""},
        {prefix(5).substr(0, 2), "IO error: bytes remaining on stream"},
        {prefix(5), "IO error: bytes remaining on stream"},
        {prefix(5) + "\x03\x00", "IO error: bytes remaining on stream"},
    };
    for (const auto& c : cases) {
        // The previous case used up its connection, so each case starts with a new one.
        SetUp();
        const Frame frame{Frame::Ping{}};
        peer_write(wire(frame) + c.tail);
        // Bytes already written are still delivered before the end of stream, so the complete
        // frame must come out first.
        peer_.close();
        EXPECT_EQ(expect_frame(recv()), frame);
        if (c.error.empty()) {
            expect_end(recv());
        } else {
            const Received failed = recv();
            expect_error(failed, c.error);
            EXPECT_EQ(failed.error().io_error()->kind(), IoErrorKind::Other);
        }
        // After the end or an I/O failure every call reports the end.
        expect_end(recv());
    }
}

TEST_F(TransportTest, LargestFrameIsAcceptedAndOneMoreByteIsNot) {
    // The header counts towards the body limit. Taking it off makes the encoded body exactly
    // 16,777,216 bytes, the largest size accepted.
    const std::string data = pattern(16'777'216 - Frame::header_size);
    const Frame largest = data_frame(7, data);
    // A blocking write of this size would never return, as nothing drains the other end until the
    // recv runs.
    peer_write_async(wire(largest));
    const Frame received = expect_frame(recv());
    // Comparing to a bool keeps gtest from printing megabytes of data on a mismatch.
    EXPECT_TRUE(received == largest);

    // Only the prefix is sent: the error must come without waiting for a body.
    peer_write(prefix(16'777'217));
    const Received oversize = recv();
    expect_error(oversize, "IO error: frame size too big");
    EXPECT_EQ(oversize.error().io_error()->kind(), IoErrorKind::InvalidData);
    expect_end(recv());
}

TEST_F(TransportTest, ABadFrameLeavesTheNextOneReadable) {
    struct Case {
        std::string body;
        std::string_view error;
    };
    // Each body is shorter or stranger than a valid one, but its prefix states its true size, so
    // the reader still knows where the next frame starts. The JSON case needs an explicit length
    // to keep its zero bytes: nine header bytes come first, then eight characters of JSON, which
    // is why the error is reported at column 8.
    const Case cases[] = {
        {"", "Protocol error: Empty frame received"},
        {"\x0A", "Protocol error: Unknown frame type: 0x0A"},
        {"\x03\x00", "Protocol error: Truncated stream data header"},
        {std::string("\x01\0\0\0\0\0\0\0\0", 9) + "{\"type\":",
         "Serialization error: EOF while parsing a value at line 1 column 8"},
    };
    const Frame next = data_frame(3, "after");
    for (const auto& c : cases) {
        peer_write(prefix(static_cast<std::uint32_t>(c.body.size())) + c.body + wire(next));
        expect_error(recv(), c.error);
        EXPECT_EQ(expect_frame(recv()), next);
    }
}

// A recv abandoned mid-frame, here by losing a race in a parallel group,
// loses no byte: the next recv returns the whole frame.
TEST_F(TransportTest, AbandonedRecvLosesNothing) {
    // The small frame is 4 + 9 + 10 = 23 bytes on the wire and is cut after 11, inside the header.
    // The large one is 100,013 bytes and is cut after 50,006, deep in the data.
    for (const std::size_t size : {std::size_t{10}, std::size_t{100'000}}) {
        SetUp();
        const Frame frame = data_frame(9, pattern(size));
        const std::string bytes = wire(frame);
        const std::size_t half = bytes.size() / 2;
        peer_write_async(bytes.substr(0, half));

        // Starts the recv and a 20 ms timer together. When the timer fires, wait_for_one cancels
        // the recv through its cancellation slot, and the group completes only after both have
        // finished, so the recv's own result is available here.
        const auto race = [&]() -> net::awaitable<Received> {
            auto executor = co_await net::this_coro::executor;
            net::steady_timer other_event(executor, std::chrono::milliseconds(20));
            auto [order, recv_error, received, timer_error] =
                co_await net::experimental::make_parallel_group(
                    net::co_spawn(executor, as_optional(transport_->recv()), net::deferred),
                    other_event.async_wait(net::deferred))
                    .async_wait(net::experimental::wait_for_one(), net::use_awaitable);
            // The order array lists operations by position in the group as they complete: 0 is the
            // recv and 1 is the timer.
            EXPECT_EQ(order[0], 1u);  // the frame cannot be complete: the timer wins
            EXPECT_FALSE(recv_error);
            co_return std::move(*received);
        };
        const Received abandoned = run(race());
        ASSERT_FALSE(abandoned.ok());
        EXPECT_EQ(abandoned.error().io_error()->code(), net::error::operation_aborted);

        // Only the missing half is sent. The frame can be whole only if the abandoned call kept
        // everything it had read.
        peer_write_async(bytes.substr(half));
        EXPECT_TRUE(expect_frame(recv()) == frame);
    }
}

TEST_F(TransportTest, CancelMakesAPendingRecvReturnWithoutLosingBytes) {
    const Frame frame = data_frame(4, pattern(50'000));
    const std::string bytes = wire(frame);
    // The frame takes 50,013 bytes on the wire, so 9,000 bytes hold the prefix and part of the
    // data, and recv cannot finish.
    peer_write(bytes.substr(0, 9000));

    std::optional<Received> first;
    net::co_spawn(io_, as_optional(transport_->recv()),
                  [&](std::exception_ptr e, std::optional<Received> r) {
                      EXPECT_FALSE(e);
                      first = std::move(r);
                  });
    io_.restart();
    // Unlike run(), poll() handles what is ready and returns without waiting for the pending read.
    io_.poll();  // the recv takes what arrived and waits for more
    ASSERT_FALSE(first.has_value());
    transport_->cancel();
    // The pending read counts as work, so the context has not stopped and needs no restart.
    io_.run();
    ASSERT_TRUE(first.has_value());
    ASSERT_FALSE(first->ok());
    EXPECT_EQ(first->error().io_error()->code(), net::error::operation_aborted);

    peer_write_async(bytes.substr(9000));
    EXPECT_TRUE(expect_frame(recv()) == frame);
}

TEST_F(TransportTest, SendWritesTheDocumentedWireBytes) {
    struct Case {
        Frame frame;
        std::string wire;
    };
    const std::string hundred = pattern(100);
    // The prefix covers the type byte, the eight-byte stream id and any data: 9 for a close and 9
    // + 100 = 109, or 0x6D, for the data frame. Stream id 258 ends in 01 02, which shows its byte
    // order. Explicit lengths are needed because the literals contain zeros.
    const Case cases[] = {
        {Frame{Frame::StreamClose{258}},
         std::string("\x00\x00\x00\x09\x04\x00\x00\x00\x00\x00\x00\x01\x02", 13)},
        {data_frame(1, hundred),
         std::string("\x00\x00\x00\x6D\x03\x00\x00\x00\x00\x00\x00\x00\x01", 13) + hundred},
        {Frame{Frame::Pong{}}, std::string("\x00\x00\x00\x01\x06", 5)},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(send(c.frame).ok());
        EXPECT_EQ(peer_read(c.wire.size()), c.wire);
    }
}

// Gathered writes and batches must put exactly the bytes of one encoded frame
// after another on the wire.
TEST_F(TransportTest, GatheredAndBatchedWritesMatchTheReferenceEncoding) {
    const ClientHandshake handshake{
        "0.1.0", "varnolink-cli", std::nullopt, {{"tun-1", TunnelProtocol::Tcp, 5432, {}, {}, {}}}};
    // Data of 512 and 513 bytes falls on either side of the size at which the writer stops copying
    // data and gathers it instead. The empty data frame has a header only, and the large ones sit
    // between small frames so that copied and gathered parts alternate.
    const std::vector<Frame> frames = {
        Frame{Frame::Control{ControlMessage{handshake}}},
        data_frame(1, pattern(512)),
        data_frame(2, pattern(513)),
        data_frame(3, ""),
        Frame{Frame::StreamOpen{4, StreamOpenPayload{"tun-1", "10.0.0.1", TunnelProtocol::Tcp}}},
        data_frame(5, pattern(70'000)),
        data_frame(6, pattern(3)),
        Frame{Frame::StreamClose{5}},
        data_frame(7, pattern(100'000)),
        Frame{Frame::Ping{}},
    };
    std::string expected;
    for (const Frame& frame : frames) expected += wire(frame);

    for (const Frame& frame : frames) {
        net::co_spawn(
            io_, as_optional(transport_->send(frame)),
            [](std::exception_ptr e, std::optional<Sent> r) { EXPECT_TRUE(!e && r->ok()); });
        std::string bytes;
        io_.restart();
        // Read concurrently: a large frame does not fit the socket buffers.
        net::co_spawn(
            io_,
            [&]() -> net::awaitable<void> {
                // The read ends when the string is full, so its size must be set before reading
                // starts.
                bytes.resize(wire(frame).size());
                co_await net::async_read(peer_, net::buffer(bytes), net::use_awaitable);
            },
            [](std::exception_ptr e) { EXPECT_FALSE(e); });
        io_.run();
        EXPECT_TRUE(bytes == wire(frame)) << frame.debug_text().substr(0, 80);
    }

    // The second half sends the same frames in one batch. The bytes must equal the single
    // encodings joined together.
    std::string batched(expected.size(), '\0');
    net::co_spawn(io_, as_optional(transport_->send_batch(frames)),
                  [](std::exception_ptr e, std::optional<Sent> r) { EXPECT_TRUE(!e && r->ok()); });
    net::co_spawn(
        io_,
        [&]() -> net::awaitable<void> {
            co_await net::async_read(peer_, net::buffer(batched), net::use_awaitable);
        },
        [](std::exception_ptr e) { EXPECT_FALSE(e); });
    io_.restart();
    io_.run();
    EXPECT_TRUE(batched == expected);
}

TEST_F(TransportTest, OversizeOrUnwritableFramesWriteNothing) {
    // One data byte more than the largest frame allows. The reader reports the same message with a
    // different kind, InvalidData, since there the bad size comes from the peer.
    const Sent too_big = send(data_frame(1, std::string(16'777'216 - Frame::header_size + 1, 'x')));
    ASSERT_FALSE(too_big.ok());
    EXPECT_EQ(too_big.error().message(), "IO error: frame size too big");
    EXPECT_EQ(too_big.error().io_error()->kind(), IoErrorKind::InvalidInput);

    // In a batch, frames before the bad one are written, none after it.
    const std::vector<Frame> batch = {
        Frame{Frame::Ping{}},
        Frame{Frame::Control{ControlMessage{ControlMessage::TunnelClosed{"bad\xC3", ""}}}},
        Frame{Frame::StreamClose{1}},
    };
    const Sent failed = run(transport_->send_batch(batch));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind(), TunnelErrorKind::Serialization);

    ASSERT_TRUE(send(Frame{Frame::Pong{}}).ok());
    // Ten bytes are the Ping from the batch followed directly by this Pong, five bytes each.
    // Anything written for the oversize frame, the bad frame or the close after it would appear
    // here.
    EXPECT_EQ(peer_read(10), std::string("\0\0\0\x01\x05\0\0\0\x01\x06", 10));
}

// A reader and a writer coroutine use the two halves at once on one strand,
// against a peer that echoes every byte back.
TEST_F(TransportTest, SplitHalvesWorkAtTheSameTime) {
    auto halves = std::move(*transport_).split();
    TransportReader& reader = halves.first;
    TransportWriter& writer = halves.second;
    constexpr int frame_count = 200;
    auto strand = net::make_strand(io_);

    net::co_spawn(
        io_,
        [&]() -> net::awaitable<void> {
            std::array<char, 4096> buffer;
            while (true) {
                // Receives the error as a value, so the end of the connection ends the loop
                // quietly instead of throwing into the completion handler.
                auto [ec, n] = co_await peer_.async_read_some(net::buffer(buffer),
                                                              net::as_tuple(net::use_awaitable));
                if (ec) co_return;
                co_await net::async_write(peer_, net::buffer(buffer.data(), n), net::use_awaitable);
            }
        },
        [](std::exception_ptr e) { EXPECT_FALSE(e); });

    std::vector<Frame> sent;
    // Sizes run from 0 to 19,303 bytes in steps of 97, which covers both copied and gathered data.
    // The total is close to 2 MB, so the reader has to drain the echo while the writer is still
    // sending.
    for (int i = 0; i < frame_count; ++i) {
        sent.push_back(
            data_frame(static_cast<std::uint64_t>(i), pattern(static_cast<std::size_t>(i) * 97)));
    }
    net::co_spawn(
        strand,
        [&]() -> net::awaitable<void> {
            for (std::size_t i = 0; i < sent.size(); i += 7) {
                // The last batch is shorter: 200 frames make 28 batches of seven and one of four.
                const auto count = std::min<std::size_t>(7, sent.size() - i);
                auto result = co_await writer.send_batch(std::span(sent).subspan(i, count));
                EXPECT_TRUE(result.ok());
            }
        },
        [](std::exception_ptr e) { EXPECT_FALSE(e); });

    std::vector<Frame> received;
    net::co_spawn(
        strand,
        [&]() -> net::awaitable<void> {
            while (received.size() < sent.size()) {
                auto result = co_await reader.recv();
                if (!result.ok() || !result.value()) break;
                received.push_back(*result.value());
            }
            reader.close();  // also ends the peer's echo loop
        },
        [](std::exception_ptr e) { EXPECT_FALSE(e); });
    io_.run();
    EXPECT_TRUE(received == sent);
}

TEST_F(TransportTest, CloseEndsAPendingRecv) {
    auto halves = std::move(*transport_).split();
    TransportReader& reader = halves.first;
    TransportWriter& writer = halves.second;
    std::optional<Received> pending;
    net::co_spawn(io_, as_optional(reader.recv()),
                  [&](std::exception_ptr e, std::optional<Received> r) {
                      EXPECT_FALSE(e);
                      pending = std::move(r);
                  });
    // Lets the recv reach its socket read, so that the close meets a call that is really waiting.
    io_.poll();
    ASSERT_FALSE(pending.has_value());
    // Closing through the writer must also end the reader's call, as both halves share one
    // connection. The result is a plain end of stream, not an aborted read.
    writer.close();
    io_.run();
    ASSERT_TRUE(pending.has_value());
    expect_end(*pending);
    EXPECT_FALSE(run(writer.send(Frame{Frame::Ping{}})).ok());
}

}  // namespace
}  // namespace varnolink
