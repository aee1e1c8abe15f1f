/*
 * Replays stored requests against real local servers and compares three things: what the server
 * received, what the replay returned and what the store then holds. Most tests go through
 * ReplayTest, whose replay() adds a source record, runs replay_request on the test's own
 * io_context and checks that the new record heads the list. standard_routes chooses the server's
 * answer by path, so a test picks a behaviour by the path it records. Separate fixtures and tests
 * cover parallel replays, a server that is down, shutdown during an exchange and an untrusted TLS
 * target.
 */
#include "inspector/replay.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "inspector/tests/recording_http_server.hpp"
#include "inspector/tests/replay_client_framing.hpp"
#include "inspector/tests/untrusted_tls_server.hpp"
#include "support/tests/coroutine_harness.hpp"

namespace varnolink {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ReceivedRequest;
using testing::RecordingHttpServer;
using testing::run_to_end;
using testing::UntrustedTlsServer;

// Extra headers need their own closing CRLF, as in "X-Page: new\r\n".
std::string ok(std::string_view body, std::string_view headers = "") {
    return RecordingHttpServer::response("HTTP/1.1 200 OK", headers, body);
}

std::string redirect(int status, std::string_view location) {
    return RecordingHttpServer::response("HTTP/1.1 " + std::to_string(status) + " Moved",
                                         "Location: " + std::string(location) + "\r\n", "moved");
}

// Answers by path; unknown paths get 404.
std::optional<std::string> standard_routes(const ReceivedRequest& r) {
    const std::string& p = r.target;
    if (p == "/old") return redirect(302, "/new");
    if (p == "/new") return ok("the new page", "X-Page: new\r\n");
    if (p.starts_with("/chain/")) {
        // The seven characters of "/chain/" are cut off, leaving the number of redirects still to
        // come: "/chain/2" leads to "/chain/1", then to "/chain/0", which answers "done".
        const int left = std::stoi(p.substr(7));
        return left == 0 ? ok("done") : redirect(302, "/chain/" + std::to_string(left - 1));
    }
    // The status to redirect with is taken from the path: "/status/307" answers 307 with "/target"
    // as its location.
    if (p.starts_with("/status/")) return redirect(std::stoi(p.substr(8)), "/target");
    if (p == "/target") return ok("target reached");
    if (p == "/cookies") {
        return ok("", "Set-Cookie: first=1\r\nSet-Cookie: second=2\r\nX-Mixed-Case: Yes\r\n");
    }
    if (p == "/non-ascii") return ok("", "X-Name: caf\xC3\xA9\r\nX-Plain: fine\r\n");
    if (p == "/invalid-utf8") return ok("ok \xFF\xFE then \xC3 end");
    if (p == "/gzip") return ok("not really gzip", "Content-Encoding: gzip\r\n");
    if (p == "/garbage") return std::string("this is not HTTP\r\n\r\n");
    if (p == "/silent") return std::nullopt;
    if (p == "/cut-short") {
        // Promises 100 bytes and sends the nine of "only part" before the connection closes, so
        // the client sees the body end too early.
        return std::string(
            "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nonly part");
    }
    return RecordingHttpServer::response("HTTP/1.1 404 Not Found", "", "");
}

// Builds a source record as if captured earlier. Its status 200 and local_port 1 differ from what
// many replays must produce, so a value copied over by mistake shows up.
RequestRecord recorded(std::string method, std::string path,
                       std::unordered_map<std::string, std::string> headers = {},
                       std::string body = "") {
    RequestRecord r;
    // Computed before method and path are moved from. Tests that do not keep the record write the
    // id out by this rule, such as "source-GET/hang", and two records with the same method and
    // path share an id.
    r.id = "source-" + method + path;
    r.method = std::move(method);
    r.path = std::move(path);
    r.req_headers = std::move(headers);
    r.req_body = std::move(body);
    r.status = 200;
    r.local_port = 1;
    return r;
}

class ReplayTest : public ::testing::Test {
protected:
    // The store is created with the server's port, which is where replays are sent, so server_
    // must stay declared before store_.
    explicit ReplayTest(RecordingHttpServer::Responder responder = standard_routes)
        : server_(std::move(responder)), store_(RequestStore::create(server_.port())) {}

    // Stores `source`, replays it and returns the new record, checking it is at the top.
    RequestRecord replay(const RequestRecord& source) {
        run_to_end(io_, store_->add(source));
        auto result = run_to_end(io_, replay_request(store_, source.id));
        EXPECT_TRUE(result.has_value());
        // The ASSERT macros return without a value and cannot be used in a function that returns a
        // record, so a missing result is reported above and an empty record goes back.
        if (!result) return {};
        const auto all = run_to_end(io_, store_->list());
        // The list is newest first, so the replay just recorded must be at the front, and its
        // stored form must equal the returned one.
        EXPECT_EQ(all.front().id, result->id);
        EXPECT_EQ(to_json(all.front()), to_json(*result));
        return *result;
    }

    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(server_.port()) + std::string(path);
    }

    net::io_context io_;
    RecordingHttpServer server_;
    std::shared_ptr<RequestStore> store_;
};

// Known methods are matched without regard to case, and other ones, such as TRACE, CONNECT and
// FOO, go out as GET. The bytes C5 BF are the UTF-8 form of the long s (U+017F), whose upper case
// is "S", so that row is sent as POST. The new record keeps the spelling of its source in each
// case.
TEST_F(ReplayTest, SendsTheMappedMethodAndRecordsTheOriginal) {
    struct Case {
        const char* recorded;
        const char* sent;
    };
    const Case cases[] = {
        {"GET", "GET"},   {"TRACE", "GET"},       {"CONNECT", "GET"},      {"FOO", "GET"},
        {"post", "POST"}, {"Put", "PUT"},         {"dElEtE", "DELETE"},    {"patch", "PATCH"},
        {"head", "HEAD"}, {"options", "OPTIONS"}, {"po\xC5\xBFt", "POST"},
    };
    for (const auto& c : cases) {
        // The server gathers requests over the whole test, so each case counts from here.
        const auto before = server_.requests().size();
        const auto result = replay(recorded(c.recorded, "/new"));
        const auto requests = server_.requests();
        ASSERT_EQ(requests.size(), before + 1) << c.recorded;
        EXPECT_EQ(requests.back().method, c.sent) << c.recorded;
        EXPECT_EQ(result.method, c.recorded);
        EXPECT_EQ(result.status, 200) << c.recorded;
    }
}

TEST_F(ReplayTest, CopiesTheSourceAndFillsTheOutcome) {
    const auto source = recorded("POST", "/new?x=1", {{"x-custom", "v"}}, "payload");
    const auto result = replay(source);
    EXPECT_NE(result.id, source.id);
    EXPECT_EQ(result.id.size(), 36u);
    EXPECT_EQ(result.path, "/new?x=1");
    EXPECT_EQ(result.req_headers, source.req_headers);
    EXPECT_EQ(result.req_body, "payload");
    EXPECT_EQ(result.status, 404);  // "/new?x=1" is not "/new" for the server
    EXPECT_TRUE(result.duration_ms.has_value());
    EXPECT_FALSE(result.error.has_value());
    // The source said port 1; the replay records the port it was really sent to.
    EXPECT_EQ(result.local_port, server_.port());
    // The source stays as it was, and replaying the copy behaves the same.
    EXPECT_EQ(to_json(*run_to_end(io_, store_->get(source.id))), to_json(source));
    const auto again = replay(result);
    EXPECT_EQ(again.status, 404);
    ASSERT_EQ(server_.requests().size(), 2u);
    EXPECT_EQ(server_.requests().back().body, "payload");
}

// An id that is not in the store gives an empty result rather than an error record: the list keeps
// its one entry and the server is not contacted.
TEST_F(ReplayTest, UnknownIdAnswersNothingAndRecordsNothing) {
    run_to_end(io_, store_->add(recorded("GET", "/new")));
    EXPECT_FALSE(run_to_end(io_, replay_request(store_, "no-such-id")));
    EXPECT_EQ(run_to_end(io_, store_->list()).size(), 1u);
    EXPECT_THAT(server_.requests(), IsEmpty());
}

// The recorded host and the false length 999 must not reach the server. It sees its own address
// and 5, the size of "hello", once each, while a header with an empty value still arrives.
TEST_F(ReplayTest, HostAndContentLengthComeFromTheClientInAnyCase) {
    replay(recorded("POST", "/new",
                    {{"HoSt", "evil.example"},
                     {"CONTENT-length", "999"},
                     {"X-Keep", "kept value"},
                     {"X-Empty", ""}},
                    "hello"));
    ASSERT_EQ(server_.requests().size(), 1u);
    const auto r = server_.requests().back();
    EXPECT_THAT(r.values("host"), ElementsAre("127.0.0.1:" + std::to_string(server_.port())));
    EXPECT_THAT(r.values("content-length"), ElementsAre("5"));
    EXPECT_EQ(r.body, "hello");
    EXPECT_THAT(r.values("X-Keep"), ElementsAre("kept value"));
    EXPECT_THAT(r.values("X-Empty"), ElementsAre(""));
    // Nothing the client would add on its own for a body.
    EXPECT_THAT(r.values("content-type"), IsEmpty());
    EXPECT_THAT(r.values("expect"), IsEmpty());
    EXPECT_THAT(r.values("accept-encoding"), IsEmpty());
    EXPECT_THAT(r.values("user-agent"), IsEmpty());
}

// The recorded name is "ACCEPT", so the search for an existing header has to ignore case;
// otherwise the second request would carry two values.
TEST_F(ReplayTest, AcceptIsAddedOnlyWhenTheRecordHasNone) {
    replay(recorded("GET", "/new"));
    ASSERT_EQ(server_.requests().size(), 1u);
    EXPECT_THAT(server_.requests().back().values("accept"), ElementsAre("*/*"));
    replay(recorded("GET", "/new", {{"ACCEPT", "text/html"}}));
    ASSERT_EQ(server_.requests().size(), 2u);
    EXPECT_THAT(server_.requests().back().values("accept"), ElementsAre("text/html"));
}

// A GET goes without framing everywhere; a POST or PUT as the platform's client sends an
// empty body (see empty_body_content_length), and never with a body or chunked framing.
TEST_F(ReplayTest, EmptyBodyIsSentAsNoBodyAtAll) {
    // A named empty vector gives both branches of the conditional below the same type.
    const std::vector<std::string> none;
    for (const char* method : {"POST", "PUT", "GET"}) {
        replay(recorded(method, "/new"));
        ASSERT_FALSE(server_.requests().empty()) << method;
        const auto r = server_.requests().back();
        EXPECT_EQ(r.method, method);
        const bool framed_method = std::string_view(method) != "GET";
        EXPECT_EQ(r.values("content-length"),
                  framed_method ? testing::empty_body_content_length() : none)
            << method;
        EXPECT_THAT(r.values("transfer-encoding"), IsEmpty()) << method;
        EXPECT_EQ(r.body, "") << method;
    }
}

TEST_F(ReplayTest, FollowsARedirectButKeepsTheRecordedPath) {
    const auto result = replay(recorded("GET", "/old"));
    EXPECT_EQ(result.path, "/old");
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.res_body, "the new page");
    // The headers come from the last response, not from the redirect that led to it.
    EXPECT_EQ(result.res_headers.at("x-page"), "new");
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/old");
    EXPECT_EQ(requests[1].target, "/new");
}

// From "/chain/10" the tenth redirect leads to "/chain/0", which answers. From "/chain/11" the
// tenth leads to "/chain/1", and the eleventh, pointing to "/chain/0", is refused. The error names
// that refused target rather than the recorded path, and nothing of the redirect response is kept
// in the record.
TEST_F(ReplayTest, FollowsTenRedirectsAndRefusesTheEleventh) {
    const auto ten = replay(recorded("GET", "/chain/10"));
    EXPECT_EQ(ten.status, 200);
    EXPECT_EQ(ten.res_body, "done");

    const auto eleven = replay(recorded("GET", "/chain/11"));
    EXPECT_FALSE(eleven.status.has_value());
    EXPECT_EQ(eleven.error, "error following redirect for url (" + url("/chain/0") + ")");
    EXPECT_THAT(eleven.res_headers, IsEmpty());
    EXPECT_EQ(eleven.res_body, "");
    EXPECT_TRUE(eleven.duration_ms.has_value());
}

// 301 and 302 turn a POST into a GET, 303 does so for PUT as well, and 307 and 308 repeat the
// request unchanged. A 301 leaves PUT alone, and HEAD stays HEAD even after 303.
TEST_F(ReplayTest, RedirectStatusDecidesMethodAndBody) {
    struct Case {
        int status;
        const char* method;
        const char* then_method;
        bool body_kept;
    };
    const Case cases[] = {
        {301, "POST", "GET", false}, {302, "POST", "GET", false},     {303, "POST", "GET", false},
        {307, "POST", "POST", true}, {308, "POST", "POST", true},     {303, "PUT", "GET", false},
        {301, "PUT", "PUT", true},   {307, "DELETE", "DELETE", true}, {303, "HEAD", "HEAD", true},
    };
    for (const auto& c : cases) {
        const auto label = std::to_string(c.status) + " " + c.method;
        const auto before = server_.requests().size();
        const auto result = replay(
            recorded(c.method, "/status/" + std::to_string(c.status),
                     {{"Content-Type", "text/plain"}, {"Authorization", "Bearer t"}}, "the body"));
        const auto requests = server_.requests();
        // One request to "/status/..." and one to "/target"; the assertions below look at the
        // second.
        ASSERT_EQ(requests.size(), before + 2) << label;
        const auto& second = requests.back();
        EXPECT_EQ(second.target, "/target") << label;
        EXPECT_EQ(second.method, c.then_method) << label;
        // In the HEAD row body_kept is true although HEAD carries no body, because the flag also
        // says whether Content-Type is repeated. That header goes when the body is dropped by a
        // change to GET.
        const bool sends_body = c.body_kept && std::string_view(c.method) != "HEAD";
        EXPECT_EQ(second.body, sends_body ? "the body" : "") << label;
        EXPECT_EQ(second.values("content-type").size(), c.body_kept ? 1u : 0u) << label;
        // Same origin: credentials stay.
        EXPECT_THAT(second.values("authorization"), ElementsAre("Bearer t")) << label;
        EXPECT_EQ(result.status, 200) << label;
    }
}

TEST_F(ReplayTest, ResponseHeadersAreLowerCasedLastWinsAndTextOnly) {
    const auto cookies = replay(recorded("GET", "/cookies"));
    EXPECT_EQ(cookies.res_headers.at("set-cookie"), "second=2");
    EXPECT_EQ(cookies.res_headers.at("x-mixed-case"), "Yes");
    EXPECT_FALSE(cookies.res_headers.contains("Set-Cookie"));

    const auto non_ascii = replay(recorded("GET", "/non-ascii"));
    // A value with bytes outside ASCII is recorded as empty, but its name stays in the map; at()
    // would throw if the header had been left out.
    EXPECT_EQ(non_ascii.res_headers.at("x-name"), "");
    EXPECT_EQ(non_ascii.res_headers.at("x-plain"), "fine");
}

// FF and FE can start no UTF-8 sequence and C3 lacks its second byte, so each becomes one U+FFFD,
// written EF BF BD. The gzip body is plain text under a gzip label: any attempt to decompress it
// would fail or change it.
TEST_F(ReplayTest, BodyIsDecodedLossilyAndNeverDecompressed) {
    EXPECT_EQ(replay(recorded("GET", "/invalid-utf8")).res_body,
              "ok \xEF\xBF\xBD\xEF\xBF\xBD then \xEF\xBF\xBD end");
    const auto gzip = replay(recorded("GET", "/gzip", {{"Accept-Encoding", "gzip"}}));
    EXPECT_EQ(gzip.status, 200);
    EXPECT_EQ(gzip.res_body, "not really gzip");
    EXPECT_EQ(gzip.res_headers.at("content-encoding"), "gzip");
}

// With no usable response head the replay is recorded as an error without a status. Once the head
// has arrived the status stays and no error is set, but the body is recorded as empty, not as the
// nine bytes that came.
TEST_F(ReplayTest, BrokenAnswersBecomeSendErrorsButACutBodyKeepsTheResponse) {
    for (const char* path : {"/garbage", "/silent"}) {
        const auto result = replay(recorded("GET", path));
        EXPECT_FALSE(result.status.has_value()) << path;
        EXPECT_EQ(result.error, "error sending request for url (" + url(path) + ")");
        EXPECT_THAT(result.res_headers, IsEmpty()) << path;
    }
    const auto cut = replay(recorded("GET", "/cut-short"));
    EXPECT_EQ(cut.status, 200);
    EXPECT_EQ(cut.res_body, "");
    EXPECT_FALSE(cut.error.has_value());
}

// A bad header or path is found before a connection is made, so the server's list must still be
// empty after all the cases. The failure is nevertheless recorded like any other replay, with a
// duration and the source's method, and its text gives no URL.
TEST_F(ReplayTest, UnsendableRequestsAreBuilderErrorsAndNeverLeave) {
    const RequestRecord cases[] = {
        recorded("GET", "/new", {{"X-Bad", "a\x01z"}}),
        recorded("GET", "/new", {{"X-Bad", "line\r\nInjected: yes"}}),
        recorded("GET", "/new", {{"X-Bad", "del\x7f"}}),
        recorded("GET", "/new", {{"Bad Name", "v"}}),
        recorded("GET", "/new", {{"a:b", "v"}}),
        recorded("GET", "/new", {{"", "v"}}),
        recorded("GET", "@evil.example/x"),
        recorded("GET", "http://evil.example/x"),
        recorded("GET", "evil.example:80"),
        recorded("GET", ""),
    };
    for (const auto& source : cases) {
        const auto result = replay(source);
        EXPECT_EQ(result.error, "builder error") << source.path;
        EXPECT_FALSE(result.status.has_value());
        EXPECT_TRUE(result.duration_ms.has_value());
        EXPECT_EQ(result.method, source.method);
    }
    EXPECT_THAT(server_.requests(), IsEmpty());
    // A tab is a valid value byte, and a bad recorded host header is dropped before the check.
    EXPECT_EQ(replay(recorded("GET", "/new", {{"X-Tab", "a\tb"}, {"Host", "\x01"}})).status, 200);
}

TEST(ReplayDown, LocalServerDownIsASendError) {
    std::uint16_t port = 0;
    {
        // Binding to port 0 yields a port that was free a moment ago, and leaving the block closes
        // it again, so a connection to it should be refused.
        net::io_context probe;
        net::ip::tcp::acceptor acceptor(probe, {net::ip::make_address("127.0.0.1"), 0});
        port = acceptor.local_endpoint().port();
    }  // closed: nothing listens there now
    net::io_context io;
    auto store = RequestStore::create(port);
    run_to_end(io, store->add(recorded("GET", "/api/x?y=1")));
    const auto result = run_to_end(io, replay_request(store, "source-GET/api/x?y=1"));
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->status.has_value());
    EXPECT_EQ(result->error, "error sending request for url (http://127.0.0.1:" +
                                 std::to_string(port) + "/api/x?y=1)");
    EXPECT_THAT(result->res_headers, IsEmpty());
    EXPECT_TRUE(result->duration_ms.has_value());
    // The source and the failed replay: a send error is recorded too.
    EXPECT_EQ(run_to_end(io, store->list()).size(), 2u);
}

// A server that holds every "/meet" request until two have arrived: both replays can only
// finish if they are in flight at the same time.
class ConcurrentReplayTest : public ReplayTest {
protected:
    ConcurrentReplayTest()
        : ReplayTest([this](const ReceivedRequest&) -> std::optional<std::string> {
              std::unique_lock lk(mutex_);
              ++arrived_;
              met_.notify_all();
              // Waiting gives up the lock, so the second request can enter, raise arrived_ to 2
              // and wake the first. If the replays ran one after the other, the first would time
              // out after 30 seconds and answer "alone", which fails the test instead of hanging
              // it.
              const bool both =
                  met_.wait_for(lk, std::chrono::seconds(30), [this] { return arrived_ >= 2; });
              return ok(both ? "met" : "alone");
          }) {}

    std::mutex mutex_;
    std::condition_variable met_;
    int arrived_ = 0;
};

TEST_F(ConcurrentReplayTest, TwoReplaysRunAtOnceOnOneThread) {
    auto source = recorded("GET", "/meet");
    run_to_end(io_, store_->add(source));
    // Sized before the replays start, because each completion handler holds a reference to its
    // slot and growing the vector would invalidate it.
    std::vector<std::optional<RequestRecord>> results(2);
    for (auto& slot : results) {
        net::co_spawn(io_, replay_request(store_, source.id),
                      [&slot](std::exception_ptr e, std::optional<RequestRecord> r) {
                          EXPECT_FALSE(e);
                          slot = std::move(r);
                      });
    }
    // A context that has run out of work stays stopped, and run_one would then return at once
    // without running anything, so that state is cleared first.
    io_.restart();
    while (!results[0] || !results[1]) io_.run_one();  // one runtime thread for both
    for (const auto& r : results) {
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->res_body, "met");
    }
    EXPECT_NE(results[0]->id, results[1]->id);
    // The one source and its two replays.
    EXPECT_EQ(run_to_end(io_, store_->list()).size(), 3u);
}

// A local service that never answers must not keep the process from ending: destroying the
// context aborts the exchange and joins its thread, and nothing is recorded.
TEST(ReplayShutdown, PendingReplayEndsWithItsContext) {
    // These three are declared before the server so that they are destroyed after it: the server's
    // destructor joins the connection thread that is still using them.
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    RecordingHttpServer server([&](const ReceivedRequest&) -> std::optional<std::string> {
        std::unique_lock lk(mutex);
        released.wait(lk, [&] { return release; });
        return std::nullopt;
    });
    auto store = RequestStore::create(server.port());
    bool completed = false;
    {
        net::io_context io;
        run_to_end(io, store->add(recorded("GET", "/hang")));
        net::co_spawn(io, replay_request(store, "source-GET/hang"),
                      [&](std::exception_ptr, std::optional<RequestRecord>) { completed = true; });
        io.restart();
        // Runs what is ready without blocking, which gets the exchange under way. Waiting for the
        // server to receive the request then makes sure that the context is destroyed in the
        // middle of the exchange, not before it.
        io.poll();
        server.wait_for_requests(1);
    }  // the context goes while the exchange waits for an answer
    // The handler is dropped together with the context, not called with an error.
    EXPECT_FALSE(completed);
    // The store outlives the destroyed context, so a fresh one is used to read it; its single
    // record is the source.
    net::io_context check;
    EXPECT_EQ(run_to_end(check, store->list()).size(), 1u);
    {
        std::lock_guard lk(mutex);
        // Lets the held responder return. Without this the server's destructor would wait for its
        // connection thread for good.
        release = true;
    }
    released.notify_all();
}

// An https redirect target is reached over TLS with its certificate checked: a server with a
// self-signed certificate is refused, and the error names the https address.
class ReplayTlsTest : public ::testing::Test {
protected:
    // The server is held in an optional because it may fail to start; the tests of this fixture
    // are then skipped rather than failed.
    void SetUp() override {
        auto started = UntrustedTlsServer::start();
        if (!started) GTEST_SKIP() << "no openssl";
        server_.emplace(std::move(*started));
        tls_port_ = server_->port();
    }

    std::optional<UntrustedTlsServer> server_;
    std::uint16_t tls_port_ = 0;
};

TEST_F(ReplayTlsTest, RedirectToAnUntrustedHttpsServerIsRefused) {
    const auto target = "https://127.0.0.1:" + std::to_string(tls_port_) + "/secure";
    RecordingHttpServer server([&](const ReceivedRequest&) -> std::optional<std::string> {
        return redirect(302, target);
    });
    net::io_context io;
    auto store = RequestStore::create(server.port());
    run_to_end(io, store->add(recorded("GET", "/to-tls")));
    const auto result = run_to_end(io, replay_request(store, "source-GET/to-tls"));
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->status.has_value());
    // The address is that of the redirect target, not of the plain http request that came first,
    // and no status from the 302 is kept.
    EXPECT_EQ(result->error, "error sending request for url (" + target + ")");
}

}  // namespace
}  // namespace varnolink
