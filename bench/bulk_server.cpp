// varnolink_bulk_server: the local TCP service behind the bulk transfers. Each
// connection opens with a command (see bulk_wire.hpp): it is either sent a
// counted stream of pattern bytes (a download) or sends one that is counted
// and checked here (an upload). Runs until it is stopped.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "bulk_wire.hpp"

namespace {

using namespace varnolink::bench;

// Chunks start at multiples of 8, as fill_pattern needs, because only the last one can be short. A
// failed send ends the function, and the client is left with fewer bytes than it asked for.
void serve_download(int fd, std::uint64_t count) {
    std::vector<char> buffer(io_buffer_size);
    std::uint64_t sent = 0;
    while (sent < count) {
        const std::size_t size =
            static_cast<std::size_t>(std::min<std::uint64_t>(count - sent, buffer.size()));
        fill_pattern(std::span<char>(buffer.data(), size), sent);
        if (write_all(fd, std::span<const char>(buffer.data(), size))) return;
        sent += size;
    }
    ::shutdown(fd, SHUT_WR);
    // Wait for the client to hang up, so our close cannot reset unread bytes.
    while (read_some(fd, buffer).count > 0) {
    }
}

// Counts until the client ends its stream, then answers. The announced count is not needed, since
// the client compares the answer with its own figure. After a receive error no answer is sent.
void serve_upload(int fd) {
    std::vector<char> buffer(io_buffer_size);
    PatternChecker checker;
    for (;;) {
        const ReadResult r = read_some(fd, buffer);
        if (r.error) return;
        if (r.count == 0) break;
        checker.feed(std::span<const char>(buffer.data(), r.count));
    }
    const auto answer = encode_upload_answer(checker.received(), checker.bad_samples());
    static_cast<void>(write_all(fd, answer));
}

// Holds the connection by value, so each return closes it. A truncated or unknown command ends the
// connection without an answer.
void serve(Socket connection) {
    std::array<char, command_size> head{};
    if (read_exact(connection.get(), head)) return;
    const auto command = decode_command(head);
    if (!command) return;
    if (command->direction == Direction::Download) {
        serve_download(connection.get(), command->count);
    } else {
        serve_upload(connection.get());
    }
}

// `done` comes before `thread` so that it is destroyed later: the jthread joins in its destructor,
// and until then its thread may still write `done`. Workers live on the heap, so the pointer held
// by the thread stays valid when the unique_ptr moves into the list.
struct Worker {
    std::atomic<bool> done{false};
    std::jthread thread;
};

}  // namespace

int main(int argc, char** argv) {
    std::uint16_t port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            port = static_cast<std::uint16_t>(std::strtoul(argv[++i], nullptr, 10));
        } else {
            std::fprintf(stderr, "usage: varnolink_bulk_server [--port PORT]\n");
            return 2;
        }
    }

    Socket listener(::socket(AF_INET, SOCK_STREAM, 0));
    const int one = 1;
    ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!listener.valid() ||
        ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), SOMAXCONN) != 0) {
        std::perror("varnolink_bulk_server: listen");
        return 1;
    }
    // With port 0 the system picks a free port, so the bound address is read back to print the
    // real one.
    socklen_t length = sizeof address;
    ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
    std::printf("bulk server listening on 127.0.0.1:%u\n", ntohs(address.sin_port));
    // Output to a pipe is buffered, so without the flush a process waiting for this line might not
    // see it.
    std::fflush(stdout);

    // One thread per connection; finished ones are joined as new ones arrive.
    std::list<std::unique_ptr<Worker>> workers;
    for (;;) {
        Socket connection(::accept(listener.get(), nullptr, nullptr));
        if (!connection.valid()) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            std::perror("varnolink_bulk_server: accept");
            return 1;
        }
        ::setsockopt(connection.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Destroying a Worker joins its thread, so those still busy are kept; joining one would
        // hold up accept until its transfer ended.
        workers.remove_if([](const auto& w) { return w->done.load(); });
        auto worker = std::make_unique<Worker>();
        // The closure is mutable so that the socket can be moved out of it into serve, which
        // closes it before `done` is set.
        worker->thread = std::jthread([w = worker.get(), c = std::move(connection)]() mutable {
            serve(std::move(c));
            w->done = true;
        });
        workers.push_back(std::move(worker));
    }
}
