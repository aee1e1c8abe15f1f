// The exact console texts: traffic log line, banner and the 502 page.
#include <gtest/gtest.h>

#include <string>

#include "agent/bad_gateway_page.hpp"
#include "agent/banner.hpp"
#include "agent/traffic_log_line.hpp"

namespace varnolink {
namespace {

// One call of traffic_log_line and the whole line it must return, trailing newline included. The
// name doubles as the test's name suffix, so it has to be unique and made of letters and digits.
struct LogLineCase {
    std::string name;
    bool color;
    std::string method;
    std::string path;
    std::uint16_t status;
    std::uint64_t duration_ms;
    std::string expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the same
// namespace as the struct. Without it a failure would print the parameter's raw bytes.
void PrintTo(const LogLineCase& c, std::ostream* os) {
    *os << c.name;
}

class TrafficLogLineTest : public testing::TestWithParam<LogLineCase> {};

TEST_P(TrafficLogLineTest, FormatsTheLine) {
    const LogLineCase& c = GetParam();
    EXPECT_EQ(traffic_log_line(c.color, c.method, c.path, c.status, c.duration_ms), c.expected);
}

const std::string arrow_text = "\u00BB";

INSTANTIATE_TEST_SUITE_P(
    Lines, TrafficLogLineTest,
    testing::Values(
        LogLineCase{
            "PlainGet", false, "GET", "/api/users", 200, 12,
            "  " + arrow_text + " GET     /api/users" + std::string(22, ' ') + " 200 - 12ms\n"},
        LogLineCase{"ColouredGreen", true, "GET", "/api/users", 200, 12,
                    "  \x1b[36m" + arrow_text + "\x1b[0m \x1b[1;97mGET    \x1b[0m /api/users" +
                        std::string(22, ' ') + " \x1b[92m200\x1b[0m - 12ms\n"},
        LogLineCase{"RedirectYellow", true, "POST", "/", 302, 0,
                    "  \x1b[36m" + arrow_text + "\x1b[0m \x1b[1;97mPOST   \x1b[0m /" +
                        std::string(31, ' ') + " \x1b[93m302\x1b[0m - 0ms\n"},
        LogLineCase{"NotFoundRed", true, "GET", "/x", 404, 3,
                    "  \x1b[36m" + arrow_text + "\x1b[0m \x1b[1;97mGET    \x1b[0m /x" +
                        std::string(30, ' ') + " \x1b[91m404\x1b[0m - 3ms\n"},
        LogLineCase{"Boundary299Green", true, "GET", "/", 299, 1,
                    "  \x1b[36m" + arrow_text + "\x1b[0m \x1b[1;97mGET    \x1b[0m /" +
                        std::string(31, ' ') + " \x1b[92m299\x1b[0m - 1ms\n"},
        LogLineCase{"Boundary399Yellow", true, "GET", "/", 399, 1,
                    "  \x1b[36m" + arrow_text + "\x1b[0m \x1b[1;97mGET    \x1b[0m /" +
                        std::string(31, ' ') + " \x1b[93m399\x1b[0m - 1ms\n"},
        LogLineCase{
            "LongTextsWrittenWhole", false, "PROPFIND", "/" + std::string(40, 'p'), 207, 1234567,
            "  " + arrow_text + " PROPFIND /" + std::string(40, 'p') + " 207 - 1234567ms\n"},
        LogLineCase{
            "PaddingCountsCharactersNotBytes", false, "GET", "/caf\u00E9", 200, 5,
            "  " + arrow_text + " GET     /caf\u00E9" + std::string(27, ' ') + " 200 - 5ms\n"},
        LogLineCase{"ControlCharactersEscaped", false, "G\x1b[2J", "/\x1b]0;owned\x07\r\n\x7f", 200,
                    1,
                    "  " + arrow_text + " G\\x1b[2J /\\x1b]0;owned\\x07\\x0d\\x0a\\x7f" +
                        std::string(3, ' ') + " 200 - 1ms\n"},
        LogLineCase{
            "C1ControlEscaped", false, "GET", "/a\u009B31mb", 200, 1,
            "  " + arrow_text + " GET     /a\\u{9b}31mb" + std::string(20, ' ') + " 200 - 1ms\n"}),
    [](const testing::TestParamInfo<LogLineCase>& info) { return info.param.name; });

TEST(BadGatewayPage, IsTheExactAnswerWithThePortTwice) {
    // The head gives no Content-Length, so the client learns where the body ends from the
    // connection closing, which is why "Connection: close" belongs to the exact text. The body has
    // no newline at its end.
    EXPECT_EQ(bad_gateway_page(3000),
              "HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/plain; charset=utf-8\r\n"
              "Connection: close\r\nServer: Varnolta-Tunnel\r\n\r\n"
              "[Varnolta Tunnel] Cannot connect to local server on port 3000.\n"
              "Please make sure your local web server is running and listening on "
              "127.0.0.1:3000.");
}

TEST(Banner, PlainTextLineByLine) {
    // Labels are padded to 20 characters and followed by one space, which lines up the values:
    // "Protocol:" is 9 characters and gets 11 spaces plus the separator.
    const std::string expected =
        "\n" + std::string(57, '=') + "\n" +
        "            \u26A1 VARNOLTA TUNNEL ACTIVE \u26A1                 \n" +
        std::string(57, '=') + "\n" +
        "  Session Status:      Online\n"
        "  Forwarding:          https://abc.example -> http://127.0.0.1:3000\n"
        "  Web Inspector:       http://127.0.0.1:4040\n"
        "  Protocol:            Raw TCP\n"
        "  Relay Server:        relay.example:8640\n"
        "  Memory / CPU:        Minimal (lightweight native client)\n" +
        std::string(57, '-') + "\n\nReal-time Traffic Log:\n";
    // Port 3000 shows up only as the forwarding target; no argument carries the inspector's 4040,
    // so that address comes from banner_text itself.
    EXPECT_EQ(
        banner_text(false, "https://abc.example", 3000, TunnelProtocol::Tcp, "relay.example:8640"),
        expected);
}

TEST(Banner, ColouredRowsKeepThePaddingInsideTheEmphasis) {
    const std::string text =
        banner_text(true, "http://t.example", 8080, TunnelProtocol::Http, "r:1");
    // The reset code stands before the newline, so the colour does not run on into the next line.
    const std::string rule = "\x1b[96m" + std::string(57, '=') + "\x1b[0m\n";
    // The extra 1 is the blank line's newline, which comes ahead of the first colour code.
    EXPECT_EQ(text.substr(0, 1 + rule.size()), "\n" + rule);
    // Each piece is looked for on its own, so this checks the exact bytes of a row but not the
    // order of the rows; the plain test above fixes that order. A label's padding sits before its
    // reset code, and the separating space after it.
    for (const std::string& piece : {
             std::string("\x1b[1;96m            \u26A1 VARNOLTA TUNNEL ACTIVE \u26A1") +
                 std::string(17, ' ') + "\x1b[0m\n",
             std::string("  \x1b[1;97mSession Status:     \x1b[0m \x1b[1;92mOnline\x1b[0m\n"),
             std::string("  \x1b[1;97mForwarding:         \x1b[0m \x1b[93mhttp://t.example -> "
                         "http://127.0.0.1:8080\x1b[0m\n"),
             std::string("  \x1b[1;97mWeb Inspector:      \x1b[0m "
                         "\x1b[4;96mhttp://127.0.0.1:4040\x1b[0m\n"),
             std::string("  \x1b[1;97mProtocol:           \x1b[0m HTTP/HTTPS\n"),
             std::string("  \x1b[1;97mRelay Server:       \x1b[0m r:1\n"),
             std::string("\x1b[96m" + std::string(57, '-') + "\x1b[0m\n\n"),
             std::string("\x1b[2mReal-time Traffic Log:\x1b[0m\n"),
         }) {
        // A non-fatal check, so one run reports every missing piece.
        EXPECT_NE(text.find(piece), std::string::npos) << piece;
    }
}

}  // namespace
}  // namespace varnolink
