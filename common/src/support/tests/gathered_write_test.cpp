/*
 * Sends lists of buffers through write_gathered over a loopback TCP connection, then checks the
 * returned error and byte count and, where the peer reads, the bytes that arrive. Both ends share
 * one io_context run by the test's own thread, so the reading coroutine must be spawned before the
 * large write is driven to its end; otherwise the write would wait for room that nobody makes. The
 * last test writes to a closed peer and expects an error instead.
 */
#include "support/gathered_write.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "support/tests/coroutine_harness.hpp"

namespace varnolink {
namespace {

using net::ip::tcp;
using testing::run_to_end;
using testing::spawn;

struct SocketPair {
    tcp::socket writer;
    tcp::socket reader;
};

// Port 0 lets the kernel pick a free port, which local_endpoint() then reports. The blocking
// connect can return before accept is called because the listening socket's backlog completes the
// handshake, so one thread can do both.
SocketPair connected_pair(net::io_context& io) {
    tcp::acceptor acceptor(io, tcp::endpoint(net::ip::address_v4::loopback(), 0));
    tcp::socket writer(io);
    writer.connect(acceptor.local_endpoint());
    tcp::socket reader = acceptor.accept();
    return {std::move(writer), std::move(reader)};
}

// Pieces of the given sizes, each filled with a pattern that shows its place,
// so a piece sent twice, skipped or out of order changes the bytes received.
std::vector<std::string> numbered_pieces(const std::vector<std::size_t>& sizes) {
    std::vector<std::string> pieces;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        std::string piece(sizes[i], '\0');
        for (std::size_t j = 0; j < piece.size(); ++j) {
            // Neighbouring pieces start 131 apart modulo 251: piece 0 begins 0, 7, 14, piece 1
            // begins 131, 138, and piece 2 begins at 262 % 251 = 11.
            piece[j] = static_cast<char>((i * 131 + j * 7) % 251);
        }
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

struct GatheredCase {
    const char* name;
    std::vector<std::size_t> sizes;
};

std::vector<std::size_t> repeated(std::size_t count, std::size_t size) {
    return std::vector<std::size_t>(count, size);
}

std::vector<std::size_t> mixed(std::size_t count) {
    std::vector<std::size_t> sizes;
    // Every fifth size is 0, starting with the first; the others stay below 20000: i = 1 gives
    // 977, and i = 21 gives 20517 % 20000 = 517.
    for (std::size_t i = 0; i < count; ++i) sizes.push_back(i % 5 == 0 ? 0 : (i * 977) % 20000);
    return sizes;
}

TEST(GatheredWrite, EveryByteArrivesOnceAndInOrder) {
    // More than the socket buffers hold, so writes come back partial and the
    // rest waits for room; piece counts around Asio's and the kernel's limits.
    const std::vector<GatheredCase> cases = {
        {"one piece", {3 * 1024 * 1024}},
        {"three pieces with an empty one", {100, 0, 5000}},
        {"64 full chunks", repeated(64, 16384)},
        {"65 full chunks", repeated(65, 16384)},
        {"400 pieces of mixed size, some empty", mixed(400)},
        {"600 small pieces (more than one send takes)", repeated(600, 9000)},
        {"empty pieces only", {0, 0, 0}},
    };
    for (const GatheredCase& c : cases) {
        SCOPED_TRACE(c.name);
        net::io_context io;
        auto sockets = connected_pair(io);
        const auto pieces = numbered_pieces(c.sizes);
        std::string expected;
        for (const auto& piece : pieces) expected += piece;

        std::string received;
        auto reading = spawn(io, [&]() -> net::awaitable<void> {
            std::vector<char> chunk(65536);
            for (;;) {
                auto [ec, n] = co_await sockets.reader.async_read_some(
                    net::buffer(chunk), net::as_tuple(net::use_awaitable));
                // The bytes are appended before ec is looked at, so none that come with a status
                // are lost. as_tuple makes end of file an ordinary result here, which ends the
                // loop instead of throwing.
                received.append(chunk.data(), n);
                if (ec) break;
            }
        });
        const auto [error, written] = run_to_end(
            io, [&]() -> net::awaitable<std::pair<boost::system::error_code, std::size_t>> {
                std::vector<net::const_buffer> buffers;
                // A const_buffer holds just a pointer and a size, so pieces must stay alive and
                // unchanged until the write has finished.
                for (const auto& piece : pieces) buffers.emplace_back(piece.data(), piece.size());
                auto result = co_await write_gathered(sockets.writer, buffers);
                // Closing the sending side gives the reader its end of file once the queued bytes
                // are through; without it the loop that waits for reading->done would not end.
                sockets.writer.shutdown(tcp::socket::shutdown_send);
                co_return result;
            });
        // run_to_end returns as soon as the write's coroutine ends, when bytes may still sit in
        // the socket buffers, so the context is driven on until the reader has seen the end.
        io.restart();
        while (!reading->done) io.run_one();

        EXPECT_FALSE(error) << error.message();
        EXPECT_EQ(written, expected.size());
        ASSERT_EQ(received.size(), expected.size());
        EXPECT_TRUE(received == expected) << "the bytes differ";
    }
}

TEST(GatheredWrite, APeerThatHasGoneIsAnError) {
    net::io_context io;
    auto sockets = connected_pair(io);
    // Closing with unread data pending makes the kernel reset the connection.
    const std::string pending = "unread";
    sockets.writer.write_some(net::buffer(pending));
    sockets.reader.close();
    const auto pieces = numbered_pieces(repeated(200, 16384));
    const auto [error, written] =
        run_to_end(io, [&]() -> net::awaitable<std::pair<boost::system::error_code, std::size_t>> {
            std::vector<net::const_buffer> buffers;
            for (const auto& piece : pieces) buffers.emplace_back(piece.data(), piece.size());
            // The first write may still land in the socket buffer; keep writing until
            // the reset is seen.
            for (int round = 0; round < 100; ++round) {
                auto result = co_await write_gathered(sockets.writer, buffers);
                if (result.first) co_return result;
            }
            // Reached when all 100 rounds succeed; the success code then fails the EXPECT_TRUE
            // below.
            co_return std::pair{boost::system::error_code{}, std::size_t{0}};
        });
    EXPECT_TRUE(error) << "writing to a closed peer reported success";
    // The count comes from the one call that failed, not from a sum over rounds, so a single pass
    // of 200 * 16384 = 3276800 bytes bounds it.
    EXPECT_LE(written, pieces.size() * 16384);
}

}  // namespace
}  // namespace varnolink
