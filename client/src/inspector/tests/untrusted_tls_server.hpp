#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace varnolink::testing {

// An https server on 127.0.0.1 whose certificate no system trusts (self-signed), for
// checking that a client refuses it. Linux runs openssl s_server itself
// (untrusted_tls_server_posix.cpp); a Windows test cannot start a Linux program, so the
// ctest command starts one around it and names its port in VARNOLINK_UNTRUSTED_TLS_PORT
// (untrusted_tls_server_windows.cpp, cmake/windows/with-untrusted-tls-server.sh).
class UntrustedTlsServer {
public:
    // nullopt when this machine has no openssl; a test that needs one skips.
    static std::optional<UntrustedTlsServer> start();

    UntrustedTlsServer(UntrustedTlsServer&& other) noexcept;
    UntrustedTlsServer& operator=(UntrustedTlsServer&&) = delete;
    ~UntrustedTlsServer();

    std::uint16_t port() const { return port_; }

private:
    UntrustedTlsServer(std::uint16_t port, long process, std::filesystem::path folder)
        : port_(port), process_(process), folder_(std::move(folder)) {}

    std::uint16_t port_;
    long process_;  // the server's process id; -1 when someone else runs it
    std::filesystem::path folder_;
};

}  // namespace varnolink::testing
