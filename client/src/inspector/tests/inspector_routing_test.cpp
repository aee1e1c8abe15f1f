/*
 * Checks the decisions the inspector makes about an incoming request from its text alone: which
 * route a target names, which methods that route takes, how an id segment is decoded, and whether
 * Host, Origin and Content-Type are acceptable. Each test runs a table of inputs against one or
 * two functions, and no state is shared between tests. Table failures carry the input or the
 * method list, so a broken row can be told apart. The Host and Origin checks take the inspector's
 * port as an argument, and their expected answers depend on it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "inspector/inspector_routes.hpp"
#include "inspector/loopback_host.hpp"

namespace varnolink {
namespace {

namespace http = boost::beast::http;

// One target and the match it must give. An empty route means the target must be refused, and
// raw_id is then not looked at.
struct RouteCase {
    std::string target;
    std::optional<InspectorRoute> route;
    std::string raw_id;
};

// The query is cut off before segments are counted, so "/api/requests/a%2Db?q=/x/y" has one id
// segment in spite of the later slashes. The id comes back undecoded, as "a%2Db", and an escape in
// the fixed part, as in "/api/%72equests", does not match.
TEST(InspectorRoutes, MatchesExactPathsAndOneNonEmptyIdSegment) {
    const RouteCase cases[] = {
        {"/", InspectorRoute::Page, ""},
        {"/?x=1", InspectorRoute::Page, ""},
        {"/api/requests", InspectorRoute::RequestList, ""},
        {"/api/requests?limit=5", InspectorRoute::RequestList, ""},
        {"/api/requests/abc", InspectorRoute::RequestItem, "abc"},
        {"/api/requests/a%2Db?q=/x/y", InspectorRoute::RequestItem, "a%2Db"},
        {"/api/replay/abc", InspectorRoute::Replay, "abc"},
        {"/api/tunnel", InspectorRoute::Tunnel, ""},
        {"/api/metrics?x=1", InspectorRoute::Metrics, ""},
        {"/api/har", InspectorRoute::Har, ""},
        {"/api/send", InspectorRoute::Send, ""},
        // Trailing slashes, empty or extra segments and other spellings are not routes.
        {"/api/requests/", std::nullopt, ""},
        {"/api/requests/abc/", std::nullopt, ""},
        {"/api/requests/a/b", std::nullopt, ""},
        {"/api/replay/", std::nullopt, ""},
        {"/api/replay", std::nullopt, ""},
        {"/api/tunnel/", std::nullopt, ""},
        {"/api/send/x", std::nullopt, ""},
        {"/api/HAR", std::nullopt, ""},
        {"//", std::nullopt, ""},
        {"", std::nullopt, ""},
        {"/API/requests", std::nullopt, ""},
        {"/api/%72equests", std::nullopt, ""},
        {"/index.html", std::nullopt, ""},
        {"http://127.0.0.1:4040/api/requests", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto match = match_route(c.target);
        // A mismatch ends the test here, so below this line match and c.route are either both set
        // or both empty, and one check covers both dereferences.
        ASSERT_EQ(match.has_value(), c.route.has_value());
        if (!match) continue;
        EXPECT_EQ(match->route, *c.route);
        EXPECT_EQ(match->raw_id, c.raw_id);
    }
}

// The printed method list and the yes-or-no check are held to the same table, so a method added to
// one of them alone fails.
TEST(InspectorRoutes, MethodsPerRouteWithHeadForEveryGet) {
    struct Case {
        InspectorRoute route;
        std::string_view allow;
        std::vector<http::verb> allowed;
    };
    const Case cases[] = {
        {InspectorRoute::Page, "GET, HEAD", {http::verb::get, http::verb::head}},
        {InspectorRoute::RequestList,
         "GET, HEAD, DELETE",
         {http::verb::get, http::verb::head, http::verb::delete_}},
        {InspectorRoute::RequestItem, "GET, HEAD", {http::verb::get, http::verb::head}},
        {InspectorRoute::Replay, "POST", {http::verb::post}},
        {InspectorRoute::Tunnel, "GET, HEAD", {http::verb::get, http::verb::head}},
        {InspectorRoute::Metrics, "GET, HEAD", {http::verb::get, http::verb::head}},
        {InspectorRoute::Har, "GET, HEAD", {http::verb::get, http::verb::head}},
        {InspectorRoute::Send, "POST", {http::verb::post}},
    };
    // Includes verbs that no route takes, such as put and unknown, so a route that lets too much
    // through fails as well as one that lets through too little.
    const http::verb every_verb[] = {http::verb::get,   http::verb::head,    http::verb::post,
                                     http::verb::put,   http::verb::delete_, http::verb::options,
                                     http::verb::patch, http::verb::unknown};
    for (const auto& c : cases) {
        EXPECT_EQ(allowed_methods(c.route), c.allow);
        for (http::verb verb : every_verb) {
            const bool expected =
                std::find(c.allowed.begin(), c.allowed.end(), verb) != c.allowed.end();
            EXPECT_EQ(route_allows(c.route, verb), expected)
                << c.allow << " / " << http::to_string(verb);
        }
    }
}

// After an invalid escape, decoding goes on at the next character: in "%%41" the first "%" is
// followed by "%4", which is not two hex digits, so it is kept, and "%41" then gives "A". A "+"
// does not become a space. The decoded NUL is built with std::string(1, '\0') because a plain
// literal would end before it and compare as empty.
TEST(InspectorRoutes, PercentDecodingKeepsInvalidEscapes) {
    const std::pair<std::string, std::string> cases[] = {
        {"abc", "abc"},       {"a%2Db", "a-b"},       {"a%2db", "a-b"},
        {"%41%42%43", "ABC"}, {"%C3%A9", "\xC3\xA9"}, {"%FF", "\xFF"},
        {"%2F", "/"},         {"%zz", "%zz"},         {"%4", "%4"},
        {"%", "%"},           {"a%", "a%"},           {"%%41", "%A"},
        {"%4g1", "%4g1"},     {"a+b", "a+b"},         {"%00", std::string(1, '\0')},
    };
    for (const auto& [encoded, decoded] : cases) {
        EXPECT_EQ(percent_decode_lenient(encoded), decoded) << encoded;
    }
}

// The port may be left out, but after a colon the text must be exactly "4040": an empty port,
// "04040" and a second port are refused. Names are compared whole and without regard to case, so
// "localhost.evil.example" does not pass on the strength of its beginning.
TEST(LoopbackHost, AcceptsOnlyLoopbackNamesWithTheInspectorPort) {
    const std::pair<std::string, bool> cases[] = {
        {"127.0.0.1", true},
        {"localhost", true},
        {"127.0.0.1:4040", true},
        {"localhost:4040", true},
        {"LocalHost:4040", true},
        {"evil.example", false},
        {"evil.example:4040", false},
        {"127.0.0.1:4041", false},
        {"localhost:80", false},
        {"127.0.0.1:", false},
        {"127.0.0.1:04040", false},
        {"localhost.:4040", false},
        {"localhost.evil.example", false},
        {"127.0.0.1.evil.example", false},
        {"127.0.0.2", false},
        {"0.0.0.0:4040", false},
        {"[::1]:4040", false},
        {"", false},
        {"127.0.0.1:4040:4040", false},
    };
    for (const auto& [host, allowed] : cases) {
        EXPECT_EQ(is_loopback_host(host, 4040), allowed) << '"' << host << '"';
    }
}

// Unlike in the host check, a missing port is refused here for an inspector on 4040, since an http
// origin without a port means port 80. A trailing slash is refused too, because an origin has no
// path.
TEST(OwnOrigin, AcceptsOnlyThePageOfThisInspector) {
    const std::pair<std::string, bool> cases[] = {
        {"http://127.0.0.1:4040", true},
        {"http://localhost:4040", true},
        {"http://LOCALHOST:4040", true},
        {"HTTP://127.0.0.1:4040", true},
        {"https://127.0.0.1:4040", false},
        {"http://127.0.0.1:4041", false},
        {"http://127.0.0.1", false},
        {"http://127.0.0.1:4040/", false},
        {"http://evil.example", false},
        {"http://evil.example:4040", false},
        {"http://localhost.evil.example:4040", false},
        {"null", false},
        {"", false},
        {"file://", false},
    };
    for (const auto& [origin, allowed] : cases) {
        EXPECT_EQ(is_own_origin(origin, 4040), allowed) << '"' << origin << '"';
    }
    // On port 80 the browser leaves the default port out.
    EXPECT_TRUE(is_own_origin("http://127.0.0.1", 80));
    // The spelled-out default port is refused, so on port 80 the short form is the one that
    // passes.
    EXPECT_FALSE(is_own_origin("http://127.0.0.1:80", 80));
}

// What counts is the text before ";" with the blanks around it removed, compared whole:
// "application/json ;charset=UTF-8" passes and "application/json-seq" does not.
TEST(JsonContentType, MediaTypeIgnoringCaseAndParameters) {
    const std::pair<std::string, bool> cases[] = {
        {"application/json", true},
        {"Application/JSON", true},
        {"application/json; charset=utf-8", true},
        {"application/json ;charset=UTF-8", true},
        {" application/json", true},
        {"text/plain", false},
        {"application/jsonx", false},
        {"application/json-seq", false},
        {"application/x-www-form-urlencoded", false},
        {"multipart/form-data", false},
        {"", false},
    };
    for (const auto& [type, json] : cases) {
        EXPECT_EQ(is_json_content_type(type), json) << '"' << type << '"';
    }
}

}  // namespace
}  // namespace varnolink
