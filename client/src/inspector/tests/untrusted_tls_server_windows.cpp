#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "inspector/tests/untrusted_tls_server.hpp"

namespace varnolink::testing {

std::optional<UntrustedTlsServer> UntrustedTlsServer::start() {
    // Started around the test by its ctest command; without it the test cannot run, and
    // that is a failure, not a skip.
    const char* port = std::getenv("VARNOLINK_UNTRUSTED_TLS_PORT");
    if (port == nullptr || *port == '\0') {
        ADD_FAILURE() << "VARNOLINK_UNTRUSTED_TLS_PORT is not set: run this test through ctest";
        return UntrustedTlsServer(0, -1, {});
    }
    return UntrustedTlsServer(static_cast<std::uint16_t>(std::stoi(port)), -1, {});
}

UntrustedTlsServer::UntrustedTlsServer(UntrustedTlsServer&& other) noexcept
    : port_(other.port_),
      process_(std::exchange(other.process_, -1)),
      folder_(std::exchange(other.folder_, {})) {}

UntrustedTlsServer::~UntrustedTlsServer() = default;

}  // namespace varnolink::testing
