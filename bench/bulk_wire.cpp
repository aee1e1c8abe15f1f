/*
 * Converts commands and upload answers to fixed-size byte arrays and back, generates and checks
 * the test pattern, and wraps the blocking socket calls. A sender fills each buffer for its stream
 * offset and hands it to write_all. The receiver feeds what read_some returns to one
 * PatternChecker, in order and without gaps, because expected words are derived from the number of
 * bytes fed so far. Counts travel in big-endian order, but pattern words are copied in the
 * machine's own order, so both ends must share it.
 */
#include "bulk_wire.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace varnolink::bench {
namespace {

// Most significant byte first, whatever the machine: 258 becomes six zero bytes, then 1 and 2.
void put_u64(char* out, std::uint64_t value) {
    for (int i = 7; i >= 0; --i) {
        out[i] = static_cast<char>(value & 0xff);
        value >>= 8;
    }
}

std::uint64_t get_u64(const char* in) {
    std::uint64_t value = 0;
    // The cast keeps a byte such as 0xff from being sign-extended where char is signed, which
    // would set all the higher bits.
    for (int i = 0; i < 8; ++i) value = (value << 8) | static_cast<unsigned char>(in[i]);
    return value;
}

std::error_code last_error() {
    return {errno, std::system_category()};
}

}  // namespace

std::array<char, command_size> encode_command(Command command) {
    std::array<char, command_size> out{};
    out[0] = static_cast<char>(command.direction);
    put_u64(out.data() + 1, command.count);
    return out;
}

std::optional<Command> decode_command(std::span<const char, command_size> bytes) {
    const auto direction = static_cast<Direction>(bytes[0]);
    if (direction != Direction::Download && direction != Direction::Upload) return std::nullopt;
    return Command{direction, get_u64(bytes.data() + 1)};
}

std::array<char, upload_answer_size> encode_upload_answer(std::uint64_t received,
                                                          std::uint64_t bad_samples) {
    std::array<char, upload_answer_size> out{};
    put_u64(out.data(), received);
    put_u64(out.data() + 8, bad_samples);
    return out;
}

std::pair<std::uint64_t, std::uint64_t> decode_upload_answer(
    std::span<const char, upload_answer_size> bytes) {
    return {get_u64(bytes.data()), get_u64(bytes.data() + 8)};
}

void fill_pattern(std::span<char> buffer, std::uint64_t offset) {
    // For 20 bytes at offset 8, the loop writes the words 8 and 16, and the tail gets four bytes
    // of the word 24.
    std::size_t i = 0;
    for (; i + 8 <= buffer.size(); i += 8) {
        const std::uint64_t word = offset + i;
        std::memcpy(buffer.data() + i, &word, 8);
    }
    // A short tail holds the first bytes of its word.
    if (i < buffer.size()) {
        const std::uint64_t word = offset + i;
        std::memcpy(buffer.data() + i, &word, buffer.size() - i);
    }
}

void PatternChecker::check(const char* word, std::uint64_t at) {
    std::uint64_t value = 0;
    std::memcpy(&value, word, 8);
    if (value != at) ++bad_;
}

void PatternChecker::feed(std::span<const char> bytes) {
    const std::uint64_t begin = offset_;
    const std::uint64_t end = offset_ + bytes.size();
    if (partial_size_ > 0) {
        const std::size_t take = std::min<std::size_t>(8 - partial_size_, bytes.size());
        std::memcpy(partial_.data() + partial_size_, bytes.data(), take);
        partial_size_ += take;
        if (partial_size_ == 8) {
            check(partial_.data(), partial_at_);
            partial_size_ = 0;
        }
    }
    // Rounds begin up to the next sample. Fed 4098 bytes and then 10, the first call checks offset
    // 0 and keeps 2 bytes of the word at 4096; the second adds 6, checks that word above and
    // starts here at 8192.
    for (std::uint64_t at = (begin + stride - 1) / stride * stride; at < end; at += stride) {
        const std::size_t relative = static_cast<std::size_t>(at - begin);
        if (at + 8 <= end) {
            check(bytes.data() + relative, at);
        } else {
            partial_size_ = static_cast<std::size_t>(end - at);
            std::memcpy(partial_.data(), bytes.data() + relative, partial_size_);
            partial_at_ = at;
        }
    }
    offset_ = end;
}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Socket::~Socket() {
    if (fd_ >= 0) ::close(fd_);
}

std::error_code write_all(int fd, std::span<const char> bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a write to a closed connection fail with EPIPE instead of raising
        // SIGPIPE, which would end the process. A send may take part of the bytes, so the loop
        // continues with the rest.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

// The end of the stream and an error both give count 0, so callers that must tell them apart look
// at error first. Pass a buffer with room in it, or count 0 says nothing about the stream.
ReadResult read_some(int fd, std::span<char> buffer) {
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n >= 0) return {static_cast<std::size_t>(n), {}};
        if (errno != EINTR) return {0, last_error()};
    }
}

std::error_code read_exact(int fd, std::span<char> buffer) {
    while (!buffer.empty()) {
        const ReadResult r = read_some(fd, buffer);
        if (r.error) return r.error;
        if (r.count == 0) return std::make_error_code(std::errc::connection_aborted);
        buffer = buffer.subspan(r.count);
    }
    return {};
}

}  // namespace varnolink::bench
