#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "support/buffer_recycler.hpp"
#include "support/net.hpp"
#include "transport/bytes.hpp"

namespace varnolink {

// How a stream reads its local service's answer: chunk by chunk, each at most
// one stream chunk and ready to become a StreamData frame's data.
//
// After a full read more is likely waiting, so the next reads are tried at once
// through the socket's non-blocking mode: a burst is then queued whole and goes
// to the relay in one gathered write, instead of one write and one trip through
// the event loop per chunk. A run of such reads is cut short now and then so the
// writer gets its turn. A long read hands its buffer over as the chunk; a short
// one is copied out, so that no queued frame holds more than about twice its
// size, and the buffer is kept for the next read.
//
// Thread safety: used only from the stream's strand; the socket must outlive it.
class LocalChunkReader {
public:
    LocalChunkReader(net::ip::tcp::socket& local, BufferRecycler& buffers);
    LocalChunkReader(const LocalChunkReader&) = delete;
    LocalChunkReader& operator=(const LocalChunkReader&) = delete;

    // The next chunk, or nullopt at the end of the answer (a read error counts
    // as the end).
    net::awaitable<std::optional<Bytes>> next_chunk();

private:
    static net::awaitable<std::optional<Bytes>> chunk_at_hand(std::optional<Bytes> chunk);
    // The chunk a read of `n` bytes made (nullopt at the end), and the count of
    // full reads in a row updated.
    std::optional<Bytes> chunk_of_read(const boost::system::error_code& error, std::size_t n);

    net::ip::tcp::socket& local_;
    // Not zeroed: a fresh buffer of an idle stream stays untouched, so it takes
    // no resident memory until the local service first answers.
    BufferRecycler& buffers_;
    std::shared_ptr<char[]> buffer_;
    bool can_read_ahead_ = false;
    std::size_t full_reads_in_row_ = 0;
};

}  // namespace varnolink
