/*
 * Builds a complete plain-text HTTP 502 response as one string, with the given port filled into
 * both places in the body.
 */
#include "agent/bad_gateway_page.hpp"

#include <fmt/format.h>

namespace varnolink {

std::string bad_gateway_page(std::uint16_t local_port) {
    // No Content-Length is sent, so the client takes the body as ending when the connection
    // closes.
    return fmt::format(
        "HTTP/1.1 502 Bad Gateway\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n"
        "Connection: close\r\n"
        "Server: Varnolta-Tunnel\r\n"
        "\r\n"
        "[Varnolta Tunnel] Cannot connect to local server on port {0}.\n"
        "Please make sure your local web server is running and listening on 127.0.0.1:{0}.",
        local_port);
}

}  // namespace varnolink
