/*
 * Runs a throwaway HTTPS server on the loopback address for as long as one object lives. start()
 * makes a self-signed certificate in a per-process folder, picks a port, forks openssl s_server on
 * it and returns once a connection succeeds. The returned object owns the child process and the
 * folder; moving it hands both over.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

#include "inspector/tests/untrusted_tls_server.hpp"
#include "support/net.hpp"

namespace varnolink::testing {

std::optional<UntrustedTlsServer> UntrustedTlsServer::start() {
    // nullopt means that the openssl command cannot be run here, which a caller can tell apart
    // from a test failure.
    if (std::system("openssl version > /dev/null 2>&1") != 0) return std::nullopt;
    const auto dir =
        std::filesystem::temp_directory_path() / ("replay-tls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto key = (dir / "key.pem").string();
    const auto cert = (dir / "cert.pem").string();
    const auto make_cert =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "
        "/CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
        key + " -out " + cert + " > /dev/null 2>&1";
    EXPECT_EQ(std::system(make_cert.c_str()), 0);
    std::uint16_t port = 0;
    {
        net::io_context probe;
        // Port 0 lets the system choose a free port. The acceptor closes at the end of this block,
        // since the child has to bind the same port.
        net::ip::tcp::acceptor a(probe, {net::ip::make_address("127.0.0.1"), 0});
        port = a.local_endpoint().port();
    }
    const auto accept = "127.0.0.1:" + std::to_string(port);
    const pid_t pid = ::fork();
    EXPECT_GE(pid, 0);
    if (pid == 0) {
        ::freopen("/dev/null", "w", stdout);
        ::freopen("/dev/null", "w", stderr);
        ::execlp("openssl", "openssl", "s_server", "-quiet", "-www", "-accept", accept.c_str(),
                 "-cert", cert.c_str(), "-key", key.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    UntrustedTlsServer server(port, pid, dir);
    // Ready once it accepts connections.
    for (;;) {
        net::io_context probe;
        net::ip::tcp::socket s(probe);
        boost::system::error_code ec;
        s.connect({net::ip::make_address("127.0.0.1"), port}, ec);
        if (!ec) break;
        int status = 0;
        // With WNOHANG, 0 means the child is still running, so the loop tries again; any other
        // result ends the wait.
        if (::waitpid(pid, &status, WNOHANG) != 0) {
            ADD_FAILURE() << "openssl s_server exited";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return server;
}

// The -1 and the empty folder left in `other` make its destructor do nothing.
UntrustedTlsServer::UntrustedTlsServer(UntrustedTlsServer&& other) noexcept
    : port_(other.port_),
      process_(std::exchange(other.process_, -1)),
      folder_(std::exchange(other.folder_, {})) {}

UntrustedTlsServer::~UntrustedTlsServer() {
    // The child is stopped and reaped before the folder that holds its key and certificate goes
    // away.
    if (process_ > 0) {
        ::kill(static_cast<pid_t>(process_), SIGTERM);
        ::waitpid(static_cast<pid_t>(process_), nullptr, 0);
    }
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
}

}  // namespace varnolink::testing
