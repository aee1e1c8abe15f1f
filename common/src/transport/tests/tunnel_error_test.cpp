/*
 * Checks the texts and codes that a TunnelError exposes. One test walks a table of errors built by
 * the factory functions and compares kind, user message, diagnostic text and the converted Error
 * report, while the other follows a system error code through the same accessors. The strings are
 * compared literally, so a change of wording breaks these tests.
 */
#include <gtest/gtest.h>

#include "transport/tunnel_error.hpp"

namespace varnolink {
namespace {

TEST(TunnelError, EveryKindHasItsMessageDiagnosticAndCauses) {
    struct Case {
        TunnelError error;
        TunnelErrorKind kind;
        std::string_view message;
        std::string_view debug;
        std::vector<std::string> causes;
    };
    // Only the Io and Serialization entries wrap another error, and their single cause is the
    // message without its leading category. The other entries carry plain values and must report
    // no cause. The stream id is the largest 64-bit unsigned value, which would come out wrong if
    // it were narrowed or printed as signed.
    const Case cases[] = {
        {TunnelError::io(IoError::custom(IoErrorKind::InvalidData, "frame size too big")),
         TunnelErrorKind::Io,
         "IO error: frame size too big",
         R"(Io(Custom { kind: InvalidData, error: "frame size too big" }))",
         {"frame size too big"}},
        {TunnelError::serialization(JsonError{"missing field `success`", 1, 12}),
         TunnelErrorKind::Serialization,
         "Serialization error: missing field `success` at line 1 column 12",
         R"(Serialization(Error("missing field `success`", line: 1, column: 12)))",
         {"missing field `success` at line 1 column 12"}},
        {TunnelError::auth_error("bad token"),
         TunnelErrorKind::AuthError,
         "Authentication failed: bad token",
         R"(AuthError("bad token"))",
         {}},
        {TunnelError::protocol("Empty frame received"),
         TunnelErrorKind::Protocol,
         "Protocol error: Empty frame received",
         R"(Protocol("Empty frame received"))",
         {}},
        {TunnelError::subdomain_conflict("demo"),
         TunnelErrorKind::SubdomainConflict,
         "Tunnel already exists for subdomain: demo",
         R"(SubdomainConflict("demo"))",
         {}},
        {TunnelError::port_unavailable(8080),
         TunnelErrorKind::PortUnavailable,
         "Port unavailable: 8080",
         "PortUnavailable(8080)",
         {}},
        {TunnelError::tunnel_not_found("tun-1"),
         TunnelErrorKind::TunnelNotFound,
         "Tunnel not found: tun-1",
         R"(TunnelNotFound("tun-1"))",
         {}},
        {TunnelError::stream_closed(18446744073709551615u),
         TunnelErrorKind::StreamClosed,
         "Stream closed: 18446744073709551615",
         "StreamClosed(18446744073709551615)",
         {}},
        {TunnelError::client_disconnected(),
         TunnelErrorKind::ClientDisconnected,
         "Client disconnected",
         "ClientDisconnected",
         {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_EQ(c.error.debug_text(), c.debug);
        // The conversion has to keep the full message and add the causes beside it, not replace
        // one with the other.
        const Error report = c.error.to_error();
        EXPECT_EQ(report.message, c.message);
        EXPECT_EQ(report.causes, c.causes) << c.message;
    }
}

TEST(TunnelError, SystemErrorsKeepTheirCodeAndText) {
    // The code is built from the portable condition, since its numeric value differs between
    // platforms.
    const auto code = make_error_code(boost::system::errc::connection_reset);
    const TunnelError error = TunnelError::io(code);
    // Stops the test on null, as the next line dereferences the pointer.
    ASSERT_NE(error.io_error(), nullptr);
    EXPECT_EQ(error.io_error()->code(), code);
    // The same words on every platform (Windows has its own for socket errors).
    EXPECT_EQ(error.message(), "IO error: Connection reset by peer");
    EXPECT_EQ(error.to_error().causes, std::vector<std::string>{"Connection reset by peer"});
    // Only the start of the diagnostic is compared, with the number taken from the code itself so
    // the check holds on each platform.
    EXPECT_NE(error.debug_text().find("Os { code: " + std::to_string(code.value())),
              std::string::npos);
}

}  // namespace
}  // namespace varnolink
