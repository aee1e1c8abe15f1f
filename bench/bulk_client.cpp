// varnolink_bulk_client: one bulk transfer against varnolink_bulk_server, on
// whatever path leads to it (directly, through a proxy, through a tunnel).
// Prints one JSON line with the bytes moved and the seconds taken; exits 1
// when the byte count or the sampled content is wrong, or on any failure.
//
//   varnolink_bulk_client --port PORT (--download | --upload) BYTES [--timeout SECONDS]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bulk_wire.hpp"

namespace {

using namespace varnolink::bench;
using Clock = std::chrono::steady_clock;

// Filled in by parse. `command` starts with a valid direction, so has_command is what tells a
// command that was given from one that was not.
struct Options {
    std::uint16_t port = 0;
    Command command;
    bool has_command = false;
    long timeout_seconds = 120;
};

// What a transfer achieved. A download takes its counts from this side's checker, an upload from
// the server's answer, so bytes stays 0 when an upload fails before that answer is read.
struct Outcome {
    std::uint64_t bytes = 0;
    std::uint64_t bad_samples = 0;
    std::string error;  // empty on success
};

// Every blocking call gives up after the timeout, and the whole transfer after
// the same span, so a stalled path ends the run instead of hanging it.
struct Deadline {
    Clock::time_point end;
    bool passed() const { return Clock::now() > end; }
};

// Reads to the end of the stream rather than stopping at `count`, so surplus bytes are noticed and
// a short stream shows up in main as a wrong count. The totals are stored after the loop, so a
// failed run still reports how far it got.
Outcome download(int fd, std::uint64_t count, Deadline deadline) {
    Outcome outcome;
    std::vector<char> buffer(io_buffer_size);
    PatternChecker checker;
    for (;;) {
        const ReadResult r = read_some(fd, buffer);
        if (r.error) {
            outcome.error = "receive: " + r.error.message();
            break;
        }
        if (r.count == 0) break;
        checker.feed(std::span<const char>(buffer.data(), r.count));
        if (checker.received() > count || deadline.passed()) {
            outcome.error = checker.received() > count ? "more bytes than asked for" : "timed out";
            break;
        }
    }
    outcome.bytes = checker.received();
    outcome.bad_samples = checker.bad_samples();
    return outcome;
}

// Sends the pattern, ends this side's stream, then waits for the server's counts. An empty error
// here means that an answer came back; main judges the numbers in it.
Outcome upload(int fd, std::uint64_t count, Deadline deadline) {
    Outcome outcome;
    std::vector<char> buffer(io_buffer_size);
    std::uint64_t sent = 0;
    while (sent < count) {
        const std::size_t size =
            static_cast<std::size_t>(std::min<std::uint64_t>(count - sent, buffer.size()));
        // `sent` stays divisible by 8 here, as fill_pattern requires, because each chunk but the
        // last is a full 262144 bytes. A count of 300000 goes out as 262144 bytes at offset 0 and
        // 37856 at offset 262144.
        fill_pattern(std::span<char>(buffer.data(), size), sent);
        if (const auto error = write_all(fd, std::span<const char>(buffer.data(), size))) {
            outcome.error = "send: " + error.message();
            return outcome;
        }
        sent += size;
        if (deadline.passed()) {
            outcome.error = "timed out";
            return outcome;
        }
    }
    ::shutdown(fd, SHUT_WR);
    // The shutdown above is what the server sees as the end of the upload. It answers after that,
    // so without it both sides would wait for each other until a timeout.
    std::array<char, upload_answer_size> answer{};
    if (const auto error = read_exact(fd, answer)) {
        outcome.error = "reading the count: " + error.message();
        return outcome;
    }
    const auto [received, bad] = decode_upload_answer(answer);
    outcome.bytes = received;
    outcome.bad_samples = bad;
    return outcome;
}

// Takes arguments in pairs, so an option without a value fails. A repeated option overrides the
// earlier one, and --upload after --download replaces both direction and count. A count of 0 is
// accepted.
bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) return false;
        const char* value = argv[++i];
        if (arg == "--port") {
            options.port = static_cast<std::uint16_t>(std::strtoul(value, nullptr, 10));
        } else if (arg == "--download" || arg == "--upload") {
            options.command.direction =
                arg == "--download" ? Direction::Download : Direction::Upload;
            options.command.count = std::strtoull(value, nullptr, 10);
            options.has_command = true;
        } else if (arg == "--timeout") {
            options.timeout_seconds = std::strtol(value, nullptr, 10);
        } else {
            return false;
        }
    }
    return options.port != 0 && options.has_command && options.timeout_seconds > 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: varnolink_bulk_client --port PORT (--download | --upload) BYTES "
                     "[--timeout SECONDS]\n");
        return 2;
    }
    Socket socket(::socket(AF_INET, SOCK_STREAM, 0));
    const int one = 1;
    ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Set before connect, since on Linux the send timeout limits connect too. A receive that runs
    // out of time fails with EAGAIN, which read_some passes on like other errors.
    const timeval timeout{options.timeout_seconds, 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!socket.valid() ||
        ::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("varnolink_bulk_client: connect");
        return 1;
    }

    // Connection setup is left out of the time; sending the command and, for an upload, waiting
    // for the answer are included.
    const auto start = Clock::now();
    const Deadline deadline{start + std::chrono::seconds(options.timeout_seconds)};
    Outcome outcome;
    if (const auto error = write_all(socket.get(), encode_command(options.command))) {
        outcome.error = "send: " + error.message();
    } else if (options.command.direction == Direction::Download) {
        outcome = download(socket.get(), options.command.count, deadline);
    } else {
        outcome = upload(socket.get(), options.command.count, deadline);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    const char* direction =
        options.command.direction == Direction::Download ? "download" : "upload";
    // Printed before the checks below, so a failed transfer still leaves its JSON line on stdout
    // while the reason goes to stderr.
    std::printf(
        "{\"direction\":\"%s\",\"bytes\":%llu,\"expected\":%llu,\"bad_samples\":%llu,"
        "\"seconds\":%.6f}\n",
        direction, static_cast<unsigned long long>(outcome.bytes),
        static_cast<unsigned long long>(options.command.count),
        static_cast<unsigned long long>(outcome.bad_samples), seconds);
    // Both checks leave an earlier error in place, so the first cause found is the one reported.
    if (outcome.error.empty() && outcome.bytes != options.command.count) {
        outcome.error = "moved " + std::to_string(outcome.bytes) + " bytes instead of " +
                        std::to_string(options.command.count);
    }
    if (outcome.error.empty() && outcome.bad_samples != 0) {
        outcome.error = std::to_string(outcome.bad_samples) + " sampled words differ";
    }
    if (!outcome.error.empty()) {
        std::fprintf(stderr, "varnolink_bulk_client: %s %s\n", direction, outcome.error.c_str());
        return 1;
    }
    return 0;
}
