/*
 * Serves canned HTTP answers to tests and keeps what was asked. The accept thread hands each
 * connection to a new thread, which reads one request, stores it, wakes waiting tests, and then
 * calls the responder and writes its answer. The stored requests and the list of threads are
 * shared under one mutex. The responder runs without that lock, so it may block or run in parallel
 * with itself, and whatever it captures by reference must outlive the server.
 */
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/net.hpp"

namespace varnolink::testing {

// One request exactly as it arrived on the wire.
struct ReceivedRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // names as sent, in order
    std::string body;

    // Every value sent under `name` (compared without regard to case).
    std::vector<std::string> values(std::string_view name) const {
        std::vector<std::string> found;
        for (const auto& [n, v] : headers) {
            // The sizes are compared first because this form of std::equal reads as many
            // characters from name as n has.
            if (n.size() == name.size() &&
                std::equal(n.begin(), n.end(), name.begin(),
                           [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
                found.push_back(v);
            }
        }
        return found;
    }
};

// A small HTTP/1.1 server on 127.0.0.1 for tests: records every request it receives and answers
// each with the raw bytes its responder returns (std::nullopt: close without answering), then
// closes the connection. Each connection is served on a thread of its own; all are joined on
// destruction.
class RecordingHttpServer {
public:
    using Responder = std::function<std::optional<std::string>(const ReceivedRequest&)>;

    // Port 0 lets the system pick a free port, which port() then reports. Members are initialised
    // in the order of their declarations, so accept_thread_ must stay the last one: its loop uses
    // the acceptor, the flag, the mutex and the thread list.
    explicit RecordingHttpServer(Responder responder)
        : responder_(std::move(responder)),
          acceptor_(io_, {net::ip::make_address("127.0.0.1"), 0}),
          port_(acceptor_.local_endpoint().port()),
          accept_thread_([this] { accept_loop(); }) {}

    ~RecordingHttpServer() {
        // Set before the wake-up connection is made, so that the accept it completes sees the flag
        // and the loop returns without serving it.
        stopping_ = true;
        {
            // Wake the blocking accept with a connection of our own.
            boost::system::error_code ignored;
            net::ip::tcp::socket wake(io_);
            wake.connect({net::ip::make_address("127.0.0.1"), port_}, ignored);
        }
        accept_thread_.join();
        std::list<std::thread> connections;
        {
            // With the accept thread gone, no more threads are added. The list is taken out under
            // the lock but joined without it, because serve needs the mutex to store its request
            // and a join holding it could wait for good.
            std::lock_guard lk(mutex_);
            connections.swap(connection_threads_);
        }
        for (auto& t : connections) t.join();
    }

    std::uint16_t port() const { return port_; }

    // Hands out a copy, since connection threads may add to the list at any time.
    std::vector<ReceivedRequest> requests() const {
        std::lock_guard lk(mutex_);
        return requests_;
    }

    // Blocks until `count` requests have arrived.
    void wait_for_requests(std::size_t count) const {
        std::unique_lock lk(mutex_);
        arrived_.wait(lk, [&] { return requests_.size() >= count; });
    }

    // Non-empty headers must end with CRLF, because Content-Length is appended straight after
    // them.
    static std::string response(std::string_view status_line, std::string_view headers,
                                std::string_view body) {
        std::string out(status_line);
        out += "\r\n";
        out += headers;
        out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
        out += body;
        return out;
    }

private:
    void accept_loop() {
        for (;;) {
            net::ip::tcp::socket socket(io_);
            boost::system::error_code ec;
            acceptor_.accept(socket, ec);
            if (stopping_ || ec) return;
            std::lock_guard lk(mutex_);
            connection_threads_.emplace_back(
                [this, s = std::move(socket)]() mutable { serve(std::move(s)); });
        }
    }

    void serve(net::ip::tcp::socket socket) {
        boost::system::error_code ec;
        std::string data;
        // head_end counts the blank line too. The read may fetch the start of the body as well;
        // that part stays in data, and only what is still short of Content-Length is read below.
        const auto head_end = net::read_until(socket, net::dynamic_buffer(data), "\r\n\r\n", ec);
        if (ec) return;
        ReceivedRequest request = parse_head(std::string_view(data).substr(0, head_end));
        std::size_t length = 0;
        if (auto lengths = request.values("content-length"); !lengths.empty()) {
            length = std::stoul(lengths.front());
        }
        request.body = data.substr(head_end);
        if (request.body.size() < length) {
            std::string rest(length - request.body.size(), '\0');
            net::read(socket, net::buffer(rest), ec);
            request.body += rest;
        }
        {
            // Stored before the responder runs, so a client that has its answer finds the request
            // in requests(), and wait_for_requests returns even while a responder is blocking.
            std::lock_guard lk(mutex_);
            requests_.push_back(request);
        }
        arrived_.notify_all();
        if (auto answer = responder_(request)) net::write(socket, net::buffer(*answer), ec);
        socket.shutdown(net::ip::tcp::socket::shutdown_send, ec);
        // Let the client read everything before the close.
        char sink[512];
        while (!ec) socket.read_some(net::buffer(sink), ec);
    }

    static ReceivedRequest parse_head(std::string_view head) {
        ReceivedRequest request;
        auto next_line = [&head]() {
            const auto end = head.find("\r\n");
            auto line = head.substr(0, end);
            head.remove_prefix(end == std::string_view::npos ? head.size() : end + 2);
            return line;
        };
        const auto request_line = next_line();
        const auto first_space = request_line.find(' ');
        const auto second_space = request_line.find(' ', first_space + 1);
        request.method = request_line.substr(0, first_space);
        // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the length is 6 - 3 - 1 = 2 and the
        // target is "/a".
        request.target = request_line.substr(first_space + 1, second_space - first_space - 1);
        for (auto line = next_line(); !line.empty(); line = next_line()) {
            const auto colon = line.find(':');
            auto value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            request.headers.emplace_back(line.substr(0, colon), value);
        }
        return request;
    }

    Responder responder_;
    net::io_context io_;
    net::ip::tcp::acceptor acceptor_;
    std::uint16_t port_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<ReceivedRequest> requests_;
    std::list<std::thread> connection_threads_;
    std::thread accept_thread_;
};

}  // namespace varnolink::testing
