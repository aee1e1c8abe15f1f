#include "agent/local_chunk_reader.hpp"

#include <string_view>
#include <utility>

#include "transport/frame_limits.hpp"

namespace varnolink {
namespace {

// A read at least this long becomes the chunk as it is: the buffer is handed
// over and the next read gets a fresh one.
constexpr std::size_t hand_over_read_size = stream_chunk_size / 2;

// At most this many reads in a row without going through the event loop. A
// stream's burst then stays together in the relay's queue, so the relay passes
// it on to the visitor in one piece rather than in many small writes.
constexpr std::size_t max_reads_without_wait = 64;

}  // namespace

LocalChunkReader::LocalChunkReader(net::ip::tcp::socket& local, BufferRecycler& buffers)
    : local_(local), buffers_(buffers) {
    // Reads the socket's own non-blocking mode turns into "nothing yet" instead
    // of a wait; the asynchronous reads and writes are not affected by it.
    boost::system::error_code mode_error;
    local_.non_blocking(true, mode_error);
    can_read_ahead_ = !mode_error;
}

net::awaitable<std::optional<Bytes>> LocalChunkReader::next_chunk() {
    if (!buffer_) buffer_ = buffers_.take();
    if (can_read_ahead_ && full_reads_in_row_ > 0 && full_reads_in_row_ < max_reads_without_wait) {
        boost::system::error_code error;
        const std::size_t n =
            local_.read_some(net::buffer(buffer_.get(), stream_chunk_size), error);
        if (n > 0 || (error && error != net::error::would_block)) {
            return chunk_at_hand(chunk_of_read(error, n));
        }
    }
    // The wait is an operation rather than a coroutine of its own, so a stream
    // waiting for its local service holds no more than the read itself. It
    // tracks no executor's work of its own: the pending read keeps the stream's
    // context running, and the coroutine resumes on the socket's own strand.
    return net::async_compose<const net::use_awaitable_t<>, void(std::optional<Bytes>)>(
        [this, waiting = false](auto& self, boost::system::error_code error = {},
                                std::size_t n = 0) mutable {
            if (!waiting) {
                waiting = true;
                local_.async_read_some(net::buffer(buffer_.get(), stream_chunk_size),
                                       std::move(self));
                return;
            }
            full_reads_in_row_ = 0;
            self.complete(chunk_of_read(error, n));
        },
        net::use_awaitable);
}

net::awaitable<std::optional<Bytes>> LocalChunkReader::chunk_at_hand(std::optional<Bytes> chunk) {
    co_return chunk;
}

std::optional<Bytes> LocalChunkReader::chunk_of_read(const boost::system::error_code& error,
                                                     std::size_t n) {
    if (error || n == 0) return std::nullopt;
    full_reads_in_row_ = n == stream_chunk_size ? full_reads_in_row_ + 1 : 0;
    if (n >= hand_over_read_size) return Bytes::adopt(std::move(buffer_), n);
    return Bytes::copy_from(std::string_view(buffer_.get(), n));
}

}  // namespace varnolink
