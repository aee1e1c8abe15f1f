#include "inspector/replay_request_builder.hpp"

#include <gtest/gtest.h>

namespace varnolink {
namespace {

// Dot segments are resolved in the path, also when written "%2e", but not in the query, and a
// surplus ".." stops at the root. Tabs and line feeds vanish, a backslash becomes a slash and the
// fragment is dropped.
TEST(ReplayRequestBuilder, LoopbackUrlNormalisesLikeAUrlParser) {
    struct Case {
        const char* path;
        const char* url;
    };
    const Case cases[] = {
        {"/", "http://127.0.0.1:3000/"},
        {"/a?b=1", "http://127.0.0.1:3000/a?b=1"},
        {"/api/items?page=2&q=x%20y", "http://127.0.0.1:3000/api/items?page=2&q=x%20y"},
        {"//evil.example/x", "http://127.0.0.1:3000//evil.example/x"},
        {"/a b?c d", "http://127.0.0.1:3000/a%20b?c%20d"},
        {"/caf\xC3\xA9", "http://127.0.0.1:3000/caf%C3%A9"},
        {"/q?x=\"'<>", "http://127.0.0.1:3000/q?x=%22%27%3C%3E"},
        {"/{p}`", "http://127.0.0.1:3000/%7Bp%7D%60"},
        {"/page#section", "http://127.0.0.1:3000/page"},
        {"/a/../b/./c", "http://127.0.0.1:3000/b/c"},
        {"/a/b/..", "http://127.0.0.1:3000/a/"},
        {"/../..", "http://127.0.0.1:3000/"},
        {"/a/%2e%2E/b", "http://127.0.0.1:3000/b"},
        {"/a\\b", "http://127.0.0.1:3000/a/b"},
        {"/a\tb\n", "http://127.0.0.1:3000/ab"},
        {"/x?a/../b", "http://127.0.0.1:3000/x?a/../b"},
    };
    for (const auto& c : cases) EXPECT_EQ(loopback_url(3000, c.path), c.url) << c.path;

    for (const char* refused : {"", "*", "?a=1", "@evil.example/x", "http://evil.example/",
                                "evil.example:443", " /leading-space"}) {
        EXPECT_FALSE(loopback_url(3000, refused)) << refused;
    }
}

TEST(ReplayRequestBuilder, HeaderNamesAreTokensAndValuesHaveNoControls) {
    for (const char* name : {"X-Ok", "a", "!#$%&'*+-.^_`|~09AZaz"}) {
        EXPECT_TRUE(is_valid_header_name(name)) << name;
    }
    for (const char* name : {"", "with space", "colon:", "quote\"", "caf\xC3\xA9", "(paren)"}) {
        EXPECT_FALSE(is_valid_header_name(name)) << name;
    }
    for (const char* value : {"", "plain", "tab\there", "caf\xC3\xA9", " spaced "}) {
        EXPECT_TRUE(is_valid_header_value(value)) << value;
    }
    for (const char* value : {"\x01", "cr\r", "lf\n", "del\x7f", "nul\x1f"}) {
        EXPECT_FALSE(is_valid_header_value(value)) << value;
    }
}

TEST(ReplayRequestBuilder, KeepsHeaderOrderAndDropsOnlyHostAndContentLength) {
    RequestRecord source;
    source.method = "patch";
    source.path = "/p";
    // Neither of the first two may be copied: the recorded length "1" does not fit the two-byte
    // body, and the recorded host is not the server being called.
    source.req_headers = {{"host", "x"}, {"Content-Length", "1"}, {"X-A", "1"}};
    source.req_body = "{}";
    const auto request = build_replay_request(source, 8080);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "PATCH");
    EXPECT_EQ(request->url, "http://127.0.0.1:8080/p");
    ASSERT_EQ(request->headers.size(), 1u);
    EXPECT_EQ(request->headers[0], (std::pair<std::string, std::string>{"X-A", "1"}));
    EXPECT_EQ(request->body, "{}");
}

}  // namespace
}  // namespace varnolink
