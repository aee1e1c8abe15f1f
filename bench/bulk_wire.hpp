#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

// The bulk transfer peers' shared pieces: the 9-byte command a client opens
// with, the byte pattern that lets the receiving side check what arrived, and
// blocking socket helpers that report errors as values.
namespace varnolink::bench {

// 'D' and a count: the server sends that many bytes, then ends its side.
// 'U' and a count: the client sends its bytes and ends its side; the server
// answers with how many bytes it got and how many sampled words were wrong.
enum class Direction : char { Download = 'D', Upload = 'U' };

struct Command {
    Direction direction = Direction::Download;
    std::uint64_t count = 0;
};

inline constexpr std::size_t command_size = 9;
inline constexpr std::size_t upload_answer_size = 16;
// Large enough that a send or receive costs one system call per 256 KiB.
inline constexpr std::size_t io_buffer_size = 256 * 1024;

std::array<char, command_size> encode_command(Command command);
std::optional<Command> decode_command(std::span<const char, command_size> bytes);

std::array<char, upload_answer_size> encode_upload_answer(std::uint64_t received,
                                                          std::uint64_t bad_samples);
std::pair<std::uint64_t, std::uint64_t> decode_upload_answer(
    std::span<const char, upload_answer_size> bytes);

// Every 8-byte word at an offset divisible by 8 holds that offset, so a lost,
// repeated or reordered piece shows up at the next sampled word.
// `offset` must be divisible by 8.
void fill_pattern(std::span<char> buffer, std::uint64_t offset);

// Checks one word in every 4 KiB of the stream against the pattern: cheap
// enough not to slow the transfer it checks.
class PatternChecker {
public:
    static constexpr std::uint64_t stride = 4096;

    void feed(std::span<const char> bytes);
    std::uint64_t received() const noexcept { return offset_; }
    std::uint64_t bad_samples() const noexcept { return bad_; }

private:
    void check(const char* word, std::uint64_t at);

    std::uint64_t offset_ = 0;
    std::uint64_t bad_ = 0;
    // A sampled word split between two reads.
    std::array<char, 8> partial_{};
    std::size_t partial_size_ = 0;
    std::uint64_t partial_at_ = 0;
};

// Owns one file descriptor.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) noexcept : fd_(fd) {}
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket();

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }

private:
    int fd_ = -1;
};

struct ReadResult {
    std::size_t count = 0;  // 0 at the end of the stream
    std::error_code error;
};

std::error_code write_all(int fd, std::span<const char> bytes);
ReadResult read_some(int fd, std::span<char> buffer);
// Fails with std::errc::connection_aborted when the stream ends first.
std::error_code read_exact(int fd, std::span<char> buffer);

}  // namespace varnolink::bench
