// The inspector's request handling on arbitrary bytes, without sockets: Beast's
// request parser, as the server sets it up, then the server's own dispatch for
// every request the bytes hold (a persistent connection may carry several).
//
// Whatever arrives: no crash, no exception out of a handler, an answer with a
// status the inspector can give, a Content-Length that matches the body, no
// body for HEAD, and 403 for every request not addressed to the loopback host
// (what keeps a DNS-rebinding page from reading the history).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/write.hpp>

#include "inspector/inspector_dispatch.hpp"
#include "inspector/request_store.hpp"

namespace {

using namespace varnolink;
namespace http = boost::beast::http;

constexpr std::uint16_t inspector_port = 4040;
// Nothing listens on the discard port: a replay is refused at once, on loopback.
constexpr std::uint16_t local_service_port = 9;
constexpr int max_requests_per_input = 8;

void require(bool condition) {
    if (!condition) std::abort();
}

RequestRecord record(std::string id, std::string path) {
    RequestRecord r;
    r.id = std::move(id);
    r.method = "GET";
    r.path = std::move(path);
    r.status = 200;
    r.duration_ms = 3;
    r.req_headers = {{"Host", "demo.example"}};
    r.res_body = "hello";
    r.local_port = local_service_port;
    return r;
}

template <class T>
T run(net::io_context& context, net::awaitable<T> task) {
    std::optional<T> result;
    net::co_spawn(context, std::move(task), [&](std::exception_ptr error, T value) {
        require(!error);  // handlers report failures as answers, never by throwing
        result = std::move(value);
    });
    context.restart();
    context.run();
    require(result.has_value());
    return std::move(*result);
}

net::awaitable<bool> seed(std::shared_ptr<RequestStore> store) {
    co_await store->add(record("0f8fad5b-d9cb-469f-a165-70867728950e", "/hello?x=1"));
    co_await store->add(record("a-b", "/submit"));
    // Replaying this one must stop at the builder: it would leave 127.0.0.1.
    co_await store->add(record("away", "@example.com/x"));
    co_return true;
}

// An independent statement of who may be answered: exactly one Host naming
// the loopback address or localhost, with no port or the inspector's.
bool addressed_to_inspector(const InspectorRequest& request) {
    if (request.count(http::field::host) != 1) return false;
    std::string host(request[http::field::host]);
    for (char& c : host) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    const std::string port = ":" + std::to_string(inspector_port);
    return host == "127.0.0.1" || host == "localhost" || host == "127.0.0.1" + port ||
           host == "localhost" + port;
}

void check_answer(const InspectorRequest& request, const InspectorResponse& response) {
    const unsigned status = response.result_int();
    require(status == 200 || status == 204 || status == 400 || status == 403 || status == 404 ||
            status == 405 || status == 413 || status == 415);
    if (!addressed_to_inspector(request)) require(status == 403);
    if (request.method() == http::verb::head) require(response.body().empty());
    if (status == 204) {
        require(response.body().empty() && response.count(http::field::content_length) == 0);
    } else if (request.method() != http::verb::head) {
        require(response[http::field::content_length] == std::to_string(response.body().size()));
    }
    if (status == 405) require(response.count(http::field::allow) == 1);
    // The answer must serialise: it is what the server writes.
    std::ostringstream wire;
    wire << response;
    require(wire.good());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    net::io_context context;
    auto store = RequestStore::create(local_service_port);
    auto tunnel = TunnelStatus::create({.protocol = TunnelProtocol::Http,
                                        .local_port = local_service_port,
                                        .relay = "127.0.0.1:8640",
                                        .started_at = {}});
    run(context, seed(store));

    for (int n = 0; n < max_requests_per_input; ++n) {
        // The server's parser limits: 16 KiB of head, 4 MiB of body (the server keeps only the
        // body of POST /api/send, and allows other routes 1 MiB).
        http::request_parser<http::string_body> parser;
        parser.header_limit(16 * 1024);
        parser.body_limit(4 * 1024 * 1024);
        boost::beast::error_code ec;
        // As the server's read does: the end of input before a request's first
        // byte is a clean end of the connection, after it a cut request.
        const auto end_of_input = [&] {
            if (parser.got_some()) parser.put_eof(ec);
        };
        while (!parser.is_done()) {
            if (rest.empty()) {
                end_of_input();
                break;
            }
            const std::size_t used = parser.put(net::buffer(rest.data(), rest.size()), ec);
            rest.remove_prefix(used);
            if (ec == http::error::need_more) {
                ec = {};
                // All bytes are here already: needing more means the connection ended.
                if (used == 0) {
                    end_of_input();
                    break;
                }
                continue;
            }
            if (ec) break;
        }
        // A malformed or cut request ends the connection; the server answers it without dispatch.
        if (ec || !parser.is_done()) return 0;

        InspectorRequest& request = parser.get();
        const auto target = request.target();
        if (!keeps_request_body(request.method(), std::string_view(target.data(), target.size()))) {
            request.body().clear();  // as the server drops it
        }
        const InspectorResponse response =
            run(context, answer_request(request, {store, tunnel}, inspector_port));
        check_answer(request, response);
        if (!response.keep_alive()) return 0;
    }
    return 0;
}
