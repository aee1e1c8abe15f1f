#include "inspector/inspector_server.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <utility>

#include <fmt/core.h>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "inspector/discard_body.hpp"
#include "inspector/inspector_dispatch.hpp"
#include "support/platform_console.hpp"
#include "support/platform_error_text.hpp"
#include "support/platform_listener.hpp"
#include "support/unexpected_failure.hpp"

namespace varnolink {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// Server limits. Request bodies are read and dropped, so a connection holds at most its read
// buffer; the timeouts end connections that stall (slowloris) or never read their answer.
constexpr int accept_backlog = 128;
constexpr std::uint32_t header_limit = 16 * 1024;
constexpr std::uint64_t body_limit = 1024 * 1024;
// The JSON of POST /api/send: its body field may hold 1 MiB, which escaping can double.
constexpr std::uint64_t send_request_limit = 4 * 1024 * 1024;
constexpr std::size_t read_buffer_limit = 64 * 1024;
constexpr auto request_read_timeout = std::chrono::seconds(30);
constexpr auto response_write_timeout = std::chrono::seconds(60);
constexpr int max_connections = 128;
constexpr auto accept_retry_delay = std::chrono::milliseconds(200);

// Counts live connections so a flood cannot grow without bound.
// Thread safety: shared by the accept loop and every connection task; the counter is atomic.
class ConnectionSlot {
public:
    static std::optional<ConnectionSlot> acquire(std::shared_ptr<std::atomic<int>> count) {
        if (count->fetch_add(1) >= max_connections) {
            count->fetch_sub(1);
            return std::nullopt;
        }
        return ConnectionSlot(std::move(count));
    }
    ConnectionSlot(ConnectionSlot&& other) noexcept = default;
    ConnectionSlot& operator=(ConnectionSlot&&) = delete;
    ~ConnectionSlot() {
        if (count_) count_->fetch_sub(1);
    }

private:
    explicit ConnectionSlot(std::shared_ptr<std::atomic<int>> count) : count_(std::move(count)) {}
    std::shared_ptr<std::atomic<int>> count_;
};

void print_bind_warning(std::uint16_t port, const boost::system::error_code& ec) {
    write_console(stderr, fmt::format("Warning: Web inspector failed to bind on port {}: {}\n",
                                      port, system_error_text(ec)));
}

// The listener was bound and served, then broke: saying "failed to bind" would send the
// reader looking for another program on the port.
void print_accept_warning(std::uint16_t port, const boost::system::error_code& ec) {
    write_console(
        stderr, fmt::format("Warning: Web inspector stopped accepting connections on port {}: {}\n",
                            port, system_error_text(ec)));
}

// A parse failure worth answering: the client is still there and sent something we refuse.
std::optional<http::status> status_for_read_error(const beast::error_code& ec) {
    if (ec.category() != http::make_error_code(http::error::bad_method).category()) {
        return std::nullopt;
    }
    if (ec == http::error::partial_message || ec == http::error::end_of_stream) {
        return std::nullopt;
    }
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
        return http::status::request_header_fields_too_large;
    }
    if (ec == http::error::body_limit) return http::status::payload_too_large;
    return http::status::bad_request;
}

// Reads the rest of a request whose head `head` has read: the body of POST /api/send is kept
// (up to send_request_limit), every other body is read and dropped.
net::awaitable<beast::error_code> read_request_body(beast::tcp_stream& stream,
                                                    beast::flat_buffer& buffer,
                                                    http::request_parser<http::empty_body>& head,
                                                    InspectorRequest& request) {
    beast::error_code ec;
    const auto& fields = head.get();
    if (!keeps_request_body(fields.method(),
                            std::string_view(fields.target().data(), fields.target().size()))) {
        // The head was read under the larger limit of POST /api/send.
        if (const auto length = head.content_length(); length && *length > body_limit) {
            co_return http::error::body_limit;
        }
        http::request_parser<DiscardBody> parser(std::move(head));
        parser.body_limit(body_limit);
        co_await http::async_read(stream, buffer, parser,
                                  net::redirect_error(net::use_awaitable, ec));
        if (!ec) request = InspectorRequest(std::move(parser.release().base()));
        co_return ec;
    }
    const bool expects_continue = beast::iequals(fields[http::field::expect], "100-continue");
    http::request_parser<http::string_body> parser(std::move(head));
    parser.body_limit(send_request_limit);
    if (expects_continue && !parser.is_done()) {
        http::response<http::empty_body> go_on{http::status::continue_, fields.version()};
        co_await http::async_write(stream, go_on, net::redirect_error(net::use_awaitable, ec));
        if (ec) co_return ec;
    }
    co_await http::async_read(stream, buffer, parser, net::redirect_error(net::use_awaitable, ec));
    if (!ec) request = parser.release();
    co_return ec;
}

net::awaitable<void> serve_connection(beast::tcp_stream stream, InspectorState state,
                                      std::uint16_t port, ConnectionSlot) {
    beast::flat_buffer buffer(read_buffer_limit);
    for (;;) {
        http::request_parser<http::empty_body> head;
        head.header_limit(header_limit);
        // A declared length is checked against this as the head ends; read_request_body
        // applies the route's own limit.
        head.body_limit(send_request_limit);

        // Each request head and body must arrive within the timeout, idle keep-alive included.
        stream.expires_after(request_read_timeout);
        beast::error_code read_ec;
        co_await http::async_read_header(stream, buffer, head,
                                         net::redirect_error(net::use_awaitable, read_ec));
        InspectorRequest request;
        if (!read_ec) read_ec = co_await read_request_body(stream, buffer, head, request);
        if (read_ec) {
            if (auto status = status_for_read_error(read_ec)) {
                InspectorResponse refusal = make_inspector_response(*status);
                refusal.keep_alive(false);
                refusal.prepare_payload();
                stream.expires_after(response_write_timeout);
                co_await http::async_write(stream, refusal, net::as_tuple(net::use_awaitable));
            }
            break;
        }

        // A handler may wait as long as replay's local server takes: no timeout meanwhile.
        stream.expires_never();
        InspectorResponse response = co_await answer_request(request, state, port);
        const bool keep_alive = response.keep_alive();

        stream.expires_after(response_write_timeout);
        beast::error_code write_ec;
        co_await http::async_write(stream, response,
                                   net::redirect_error(net::use_awaitable, write_ec));
        if (write_ec || !keep_alive) break;
    }
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

// Errors of one connection attempt, or of a momentary lack of descriptors or memory: the
// listener itself is fine and accepting goes on.
bool accept_error_is_transient(const boost::system::error_code& ec) {
    return ec == net::error::connection_aborted || ec == net::error::connection_reset ||
           ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
           ec == net::error::no_memory || ec == boost::system::errc::too_many_files_open_in_system;
}

}  // namespace

net::awaitable<void> run_inspector(InspectorState state, std::uint16_t port) {
    const auto executor = co_await net::this_coro::executor;
    tcp::acceptor acceptor(executor);
    const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), port);

    boost::system::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) claim_port_exclusively(acceptor, ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(accept_backlog, ec);
    // The port actually bound, for the Host check (port 0 picks one).
    std::uint16_t bound_port = 0;
    if (!ec) bound_port = acceptor.local_endpoint(ec).port();
    if (ec) {
        print_bind_warning(port, ec);
        co_return;
    }

    auto connection_count = std::make_shared<std::atomic<int>>(0);
    net::steady_timer retry_timer(executor);
    for (;;) {
        // Every connection gets its own strand: its reads, writes and handlers never race.
        boost::system::error_code accept_ec;
        tcp::socket socket = co_await acceptor.async_accept(
            net::make_strand(executor), net::redirect_error(net::use_awaitable, accept_ec));
        if (accept_ec) {
            if (!accept_error_is_transient(accept_ec)) {
                // The listener is lost for good; the tunnel goes on without it.
                print_accept_warning(port, accept_ec);
                co_return;
            }
            retry_timer.expires_after(accept_retry_delay);
            co_await retry_timer.async_wait(net::as_tuple(net::use_awaitable));
            continue;
        }
        auto slot = ConnectionSlot::acquire(connection_count);
        if (!slot) continue;  // over the limit: dropping the socket closes it

        auto connection_executor = socket.get_executor();
        net::co_spawn(connection_executor,
                      serve_connection(beast::tcp_stream(std::move(socket)), state, bound_port,
                                       std::move(*slot)),
                      // A connection's failures are answered or end only that connection,
                      // silently; an exception escaping it is a bug and is reported.
                      report_if_failed("inspector connection"));
    }
}

}  // namespace varnolink
