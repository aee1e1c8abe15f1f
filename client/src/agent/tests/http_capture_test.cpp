/*
 * Checks how the first chunk of an HTTP message is turned into a captured request or response, and
 * how later response chunks extend the kept body. Tables of raw chunks cover the parsing,
 * including malformed heads and invalid UTF-8. For responses, capture_response handles the first
 * chunk and append_response_body the following ones on the same CapturedResponse, so the last
 * tests call them in that order or set up the body by hand. They pin the rule that the body size
 * is tested before an append, not after it.
 */
#include "agent/http_capture.hpp"

#include <gtest/gtest.h>

#include <string>

namespace varnolink {
namespace {

// One first chunk and what must be captured from it. With captured false the remaining fields are
// not looked at.
struct RequestCase {
    std::string name;
    std::string chunk;
    bool captured;
    std::string method;
    std::string path;
    HeaderMap headers;
    std::string body;
};

void PrintTo(const RequestCase& c, std::ostream* os) {
    *os << c.name;
}

class CaptureRequestTest : public testing::TestWithParam<RequestCase> {};

TEST_P(CaptureRequestTest, CapturesHeadAndBodyOfTheFirstChunk) {
    const RequestCase& c = GetParam();
    const auto request = capture_request(c.chunk);
    // Fatal on a mismatch, since the checks below dereference the result; the return after it
    // covers chunks that are rightly refused.
    ASSERT_EQ(request.has_value(), c.captured);
    if (!request) return;
    EXPECT_EQ(request->method, c.method);
    EXPECT_EQ(request->path, c.path);
    EXPECT_EQ(request->headers, c.headers);
    EXPECT_EQ(request->body, c.body);
}

// The first "\r\n\r\n" ends the head; without one the whole chunk is head and the body is empty.
// The first line needs two fields, so "GET /only" passes without a version, while an empty first
// line is refused rather than skipped. The body stops at a second blank line: "first
// part\r\n\r\nsecond part" keeps only "first part". A truncated UTF-8 sequence such as E2 82
// becomes a single U+FFFD, whereas control characters stay as they are.
INSTANTIATE_TEST_SUITE_P(
    Requests, CaptureRequestTest,
    testing::Values(
        RequestCase{
            "WholeHead",
            "POST /api/items?x=1 HTTP/1.1\r\nHost: example\r\nContent-Length: 5\r\n\r\nhello",
            true,
            "POST",
            "/api/items?x=1",
            {{"Host", "example"}, {"Content-Length", "5"}},
            "hello"},
        RequestCase{"HeadWithoutBlankLine",
                    "GET /x HTTP/1.1\r\nHost: a\r\n",
                    true,
                    "GET",
                    "/x",
                    {{"Host", "a"}},
                    ""},
        RequestCase{"OneFieldOnly", "GET\r\nHost: a\r\n\r\n", false, "", "", {}, ""},
        RequestCase{"EmptyChunk", "", false, "", "", {}, ""},
        RequestCase{"BlankFirstLine", "\r\nGET / HTTP/1.1\r\n\r\n", false, "", "", {}, ""},
        RequestCase{"HeadEndsAtOnce", "\r\n\r\nGET / HTTP/1.1", false, "", "", {}, ""},
        RequestCase{"TwoFieldsSuffice", "GET /only\r\n\r\n", true, "GET", "/only", {}, ""},
        RequestCase{"FieldsSplitAtRunsOfWhiteSpace",
                    "  PUT \t /a%20b   HTTP/1.0  \r\n\r\n",
                    true,
                    "PUT",
                    "/a%20b",
                    {},
                    ""},
        RequestCase{"UnicodeWhiteSpaceSeparates",
                    "GET\u00A0/nbsp\u3000HTTP/1.1\r\n\r\n",
                    true,
                    "GET",
                    "/nbsp",
                    {},
                    ""},
        RequestCase{"LastRepeatedHeaderWins",
                    "GET / HTTP/1.1\r\nX-A: 1\r\nX-A: 2\r\n\r\n",
                    true,
                    "GET",
                    "/",
                    {{"X-A", "2"}},
                    ""},
        RequestCase{"NamesKeepTheirCase",
                    "GET / HTTP/1.1\r\nx-a: 1\r\nX-A: 2\r\n\r\n",
                    true,
                    "GET",
                    "/",
                    {{"x-a", "1"}, {"X-A", "2"}},
                    ""},
        RequestCase{"LineWithoutColonSkipped",
                    "GET / HTTP/1.1\r\nno colon here\r\nA: b\r\n\r\n",
                    true,
                    "GET",
                    "/",
                    {{"A", "b"}},
                    ""},
        RequestCase{"ValueSplitAtFirstColonAndTrimmed",
                    "GET / HTTP/1.1\r\n  Host  :  h:8080 \t\r\n: empty name\r\nEmpty:\r\n\r\n",
                    true,
                    "GET",
                    "/",
                    {{"Host", "h:8080"}, {"", "empty name"}, {"Empty", ""}},
                    ""},
        RequestCase{"BareLineFeeds",
                    "GET /lf HTTP/1.1\nA: 1\nB: 2\r\n\r\nbody",
                    true,
                    "GET",
                    "/lf",
                    {{"A", "1"}, {"B", "2"}},
                    "body"},
        RequestCase{"BodyEndsAtSecondBlankLine",
                    "POST / HTTP/1.1\r\n\r\nfirst part\r\n\r\nsecond part",
                    true,
                    "POST",
                    "/",
                    {},
                    "first part"},
        RequestCase{"InvalidUtf8Replaced",
                    "GET /caf\xC3 HTTP/1.1\r\nX: \xFF\r\n\r\n\xE2\x82",
                    true,
                    "GET",
                    "/caf\uFFFD",
                    {{"X", "\uFFFD"}},
                    "\uFFFD"},
        RequestCase{"ControlCharactersKeptRaw",
                    "GET /\x1b[31m HTTP/1.1\r\n\r\n",
                    true,
                    "GET",
                    "/\x1b[31m",
                    {},
                    ""}),
    [](const testing::TestParamInfo<RequestCase>& info) { return info.param.name; });

// An empty status means the chunk must be refused; the row's headers and body are then not
// compared.
struct ResponseCase {
    std::string name;
    std::string chunk;
    std::optional<std::uint16_t> status;
    HeaderMap headers;
    std::string body;
};

void PrintTo(const ResponseCase& c, std::ostream* os) {
    *os << c.name;
}

class CaptureResponseTest : public testing::TestWithParam<ResponseCase> {};

TEST_P(CaptureResponseTest, FillsStatusHeadersAndBodyOnlyWhenTheStatusParses) {
    const ResponseCase& c = GetParam();
    // A sentinel shows that an unparsable chunk leaves the capture untouched.
    CapturedResponse response{std::nullopt, {{"Untouched", "yes"}}, "kept"};
    const bool captured = capture_response(c.chunk, response);
    // The return value and the status must agree: true exactly when a status was parsed.
    EXPECT_EQ(captured, c.status.has_value());
    EXPECT_EQ(response.status, c.status);
    if (c.status) {
        EXPECT_EQ(response.headers, c.headers);
        EXPECT_EQ(response.body, c.body);
    } else {
        // A refused chunk must not clear or half fill the capture, even where it holds a body, as
        // in "TooLarge".
        EXPECT_EQ(response.headers, (HeaderMap{{"Untouched", "yes"}}));
        EXPECT_EQ(response.body, "kept");
    }
}

// The status is the first line's second field, read as a plain 16-bit number with no check that
// HTTP defines it: 0 and 65535 pass, and 65536 is refused rather than wrapped to 0. One leading
// plus and leading zeros are accepted, so "00301" gives 301, but the field must be digits to its
// end, which rules out "200x".
INSTANTIATE_TEST_SUITE_P(
    Responses, CaptureResponseTest,
    testing::Values(
        ResponseCase{"Ok",
                     "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nhi",
                     200,
                     {{"Content-Type", "text/plain"}},
                     "hi"},
        ResponseCase{"NotFound", "HTTP/1.1 404 Not Found\r\n\r\n", 404, {}, ""},
        ResponseCase{"PlusSign", "HTTP/1.1 +200 OK\r\n\r\n", 200, {}, ""},
        ResponseCase{"LeadingZeros", "HTTP/1.1 00301\r\n\r\n", 301, {}, ""},
        ResponseCase{"Largest", "HTTP/1.1 65535\r\n\r\n", 65535, {}, ""},
        ResponseCase{"Zero", "HTTP/1.1 0\r\n\r\n", 0, {}, ""},
        ResponseCase{"TooLarge", "HTTP/1.1 65536 Big\r\n\r\nbody", std::nullopt, {}, ""},
        ResponseCase{"Letters", "HTTP/1.1 abc\r\n\r\nbody", std::nullopt, {}, ""},
        ResponseCase{"PlusAlone", "HTTP/1.1 +\r\n\r\n", std::nullopt, {}, ""},
        ResponseCase{"MinusSign", "HTTP/1.1 -200\r\n\r\n", std::nullopt, {}, ""},
        ResponseCase{"TwoPlusSigns", "HTTP/1.1 ++200\r\n\r\n", std::nullopt, {}, ""},
        ResponseCase{"DigitsThenLetters", "HTTP/1.1 200x\r\n\r\n", std::nullopt, {}, ""},
        ResponseCase{"OneField", "HTTP/1.1\r\n\r\n", std::nullopt, {}, ""},
        ResponseCase{"Empty", "", std::nullopt, {}, ""},
        ResponseCase{"NoBlankLine", "HTTP/1.1 204 No Content\r\nX: y", 204, {{"X", "y"}}, ""}),
    [](const testing::TestParamInfo<ResponseCase>& info) { return info.param.name; });

TEST(ParseStatusCode, AcceptsOnlyUnsigned16BitDecimal) {
    // Too large even for 64 bits, so overflow has to be detected and not merely compared with
    // 65535 afterwards.
    EXPECT_EQ(parse_status_code("99999999999999999999"), std::nullopt);
    EXPECT_EQ(parse_status_code("+65535"), 65535);
    // No white space is skipped here; the caller has to pass the bare field.
    EXPECT_EQ(parse_status_code(" 200"), std::nullopt);
}

TEST(AppendResponseBody, StopsGrowingAfterTheChunkThatCrossesTheLimit) {
    // A 100 KiB answer read in 16384-byte chunks: the first chunk holds the head.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 102400\r\n\r\n";
    // The head is 43 bytes, so the answer has 102443: six full chunks and a last one of 4139
    // bytes.
    std::string answer = head + std::string(100 * 1024, 'a');
    CapturedResponse response;
    // The append calls below continue this capture, so there is no point in going on if it fails.
    ASSERT_TRUE(capture_response(std::string_view(answer).substr(0, 16384), response));
    // Only the bytes after the head count towards the body: 16384 - 43 = 16341.
    EXPECT_EQ(response.body.size(), 16384 - head.size());
    std::size_t offset = 16384;
    std::vector<std::size_t> sizes;
    while (offset < answer.size()) {
        // substr shortens the last piece, and advancing by the piece's real size makes the loop
        // stop exactly at the end.
        const auto chunk = std::string_view(answer).substr(offset, 16384);
        append_response_body(chunk, response);
        sizes.push_back(response.body.size());
        offset += chunk.size();
    }
    // 16341 -> 32725 (still <= 32767 before the append) -> 49109, then nothing more.
    const std::size_t after_second = 2 * 16384 - head.size();
    const std::size_t after_third = after_second + 16384;
    // Guards the indexing below; the loop yields six sizes here.
    ASSERT_GE(sizes.size(), 3u);
    EXPECT_EQ(sizes[0], after_second);
    EXPECT_EQ(sizes[1], after_third);
    // The remaining four chunks leave the body at 49109 bytes.
    for (std::size_t i = 2; i < sizes.size(); ++i) EXPECT_EQ(sizes[i], after_third);
}

TEST(AppendResponseBody, AppendsAtTheExactLimitButNotBeyond) {
    // A body exactly at the limit still takes the next chunk whole, ending 2 bytes above it. The
    // kept body can thus exceed the limit by up to one chunk, and nothing is cut to fit.
    CapturedResponse at_limit{std::nullopt, {}, std::string(max_kept_body_before_append, 'x')};
    append_response_body("yz", at_limit);
    EXPECT_EQ(at_limit.body.size(), max_kept_body_before_append + 2);

    // One byte over is enough to drop the next chunk entirely, however short it is.
    CapturedResponse over{std::nullopt, {}, std::string(max_kept_body_before_append + 1, 'x')};
    append_response_body("yz", over);
    EXPECT_EQ(over.body.size(), max_kept_body_before_append + 1);
}

// A first chunk without a valid status is not kept, so "first" is missing from the body below.
// Later chunks are still appended as text, with no second attempt to find a head, and the status
// stays empty.
TEST(AppendResponseBody, CollectsRawTextAfterAnUnparsableFirstChunk) {
    CapturedResponse response;
    EXPECT_FALSE(capture_response("HTTP/1.1 abc\r\n\r\nfirst", response));
    // The invalid byte FF shows that appended chunks get the same UTF-8 replacement as the first
    // one.
    append_response_body("second \xFF", response);
    EXPECT_EQ(response.status, std::nullopt);
    EXPECT_EQ(response.body, "second \uFFFD");
}

}  // namespace
}  // namespace varnolink
