/*
 * These tests pin the exact JSON text that to_json and append_rfc3339_utc produce for captured
 * requests. Most start from captured_record(), change one or two fields and compare either the
 * whole string or a fragment of it. Whole-string comparison fixes key order, spacing and null
 * handling, so renaming or moving a key in the serializer fails here.
 */
#include "inspector/request_record.hpp"

#include <gtest/gtest.h>

#include <string>

namespace varnolink {
namespace {

using namespace std::chrono;
using namespace std::string_literals;

// The offset is added to 09:15:00 and may exceed a second: 59 s plus 999'999'999 ns gives
// 09:15:59.999999999.
sys_time<nanoseconds> at(nanoseconds fraction) {
    return sys_days{year{2025} / March / 1} + hours{9} + minutes{15} + fraction;
}

// Leaves error unset, which is why the full-record test expects "error":null beside a real status.
RequestRecord captured_record() {
    RequestRecord r;
    r.id = "6f1c2c1e-8a4b-4c55-9d2e-0123456789ab";
    r.timestamp = at(milliseconds{250});
    r.method = "POST";
    r.path = "/api/items?page=2";
    r.status = 201;
    r.duration_ms = 12;
    r.req_headers = {{"content-type", "application/json"}};
    r.req_body = R"({"a":1})";
    r.res_headers = {{"location", "/api/items/7"}};
    r.res_body = "created";
    r.local_port = 3000;
    return r;
}

TEST(RequestRecordJson, WritesEveryKeyInFieldOrder) {
    EXPECT_EQ(
        to_json(captured_record()),
        R"({"id":"6f1c2c1e-8a4b-4c55-9d2e-0123456789ab","timestamp":"2025-03-01T09:15:00.250Z",)"
        R"("method":"POST","path":"/api/items?page=2","status":201,"duration_ms":12,)"
        R"("req_headers":{"content-type":"application/json"},"req_body":"{\"a\":1}",)"
        R"("res_headers":{"location":"/api/items/7"},"res_body":"created","error":null,)"
        R"("local_port":3000})");
}

TEST(RequestRecordJson, RecordWithoutResponseWritesNullsAndEmpties) {
    RequestRecord r;
    r.id = "x";
    r.timestamp = at(nanoseconds{0});
    r.method = "GET";
    r.path = "/";
    r.error = "error sending request for url (http://127.0.0.1:9/)";
    r.local_port = 9;
    // The piece holding the error text uses the raw-string delimiter j because the URL's closing
    // parenthesis is followed by a quote, which would end a plain R"(...)" literal early.
    EXPECT_EQ(to_json(r),
              R"({"id":"x","timestamp":"2025-03-01T09:15:00Z","method":"GET","path":"/",)"
              R"("status":null,"duration_ms":null,"req_headers":{},"req_body":"","res_headers":{},)"
              R"j("res_body":"","error":"error sending request for url (http://127.0.0.1:9/)",)j"
              R"("local_port":9})");
    // The same record without its error must write null, not an empty string or a missing key.
    r.error.reset();
    EXPECT_NE(to_json(r).find(R"("error":null,)"), std::string::npos);
}

// Fractions are written with 0, 3, 6 or 9 digits, whichever is the shortest that loses nothing.
// For example, 1'500'000 ns is 1.5 ms, which three digits cannot hold, so it becomes .001500.
TEST(RequestRecordJson, TimestampFractionUsesFewestExactDigits) {
    struct Case {
        nanoseconds fraction;
        const char* text;
    };
    const Case cases[] = {
        {nanoseconds{0}, "2025-03-01T09:15:00Z"},
        {milliseconds{250}, "2025-03-01T09:15:00.250Z"},
        {milliseconds{1}, "2025-03-01T09:15:00.001Z"},
        {microseconds{123456}, "2025-03-01T09:15:00.123456Z"},
        {nanoseconds{1'500'000}, "2025-03-01T09:15:00.001500Z"},
        {nanoseconds{123'456'700}, "2025-03-01T09:15:00.123456700Z"},
        {nanoseconds{1}, "2025-03-01T09:15:00.000000001Z"},
        {seconds{59} + nanoseconds{999'999'999}, "2025-03-01T09:15:59.999999999Z"},
    };
    for (const auto& c : cases) {
        std::string out;
        append_rfc3339_utc(out, at(c.fraction));
        EXPECT_EQ(out, c.text) << c.fraction.count() << " ns";
    }
    std::string epoch;
    append_rfc3339_utc(epoch, sys_time<nanoseconds>{});
    EXPECT_EQ(epoch, "1970-01-01T00:00:00Z");
}

TEST(RequestRecordJson, EscapesControlCharactersAndQuotesButNotUtf8OrSlash) {
    RequestRecord r = captured_record();
    // The s suffix keeps the embedded zero byte and all that follows; built from a plain char
    // pointer, the string would stop after "a".
    r.req_body = "a\0b\"c\\d\n\x1f\x7f/é"s;
    r.req_headers = {{"x-\"q\"", "tab\there"}};
    const auto json = to_json(r);
    EXPECT_NE(json.find(R"("req_body":"a\u0000b\"c\\d\n\u001f)"
                        "\x7f/é\""),
              std::string::npos)
        << json;
    EXPECT_NE(json.find(R"("req_headers":{"x-\"q\"":"tab\there"})"), std::string::npos) << json;
}

TEST(RequestRecordJson, HeaderMapsWriteEveryEntryInAnyOrder) {
    RequestRecord r = captured_record();
    r.res_headers = {{"a", "1"}, {"b", "2"}};
    const auto json = to_json(r);
    // With two entries the order is not part of the contract, so either is accepted, but both
    // entries must be there with one comma between them.
    const bool one_order = json.find(R"("res_headers":{"a":"1","b":"2"})") != std::string::npos;
    const bool other_order = json.find(R"("res_headers":{"b":"2","a":"1"})") != std::string::npos;
    EXPECT_TRUE(one_order || other_order) << json;
}

TEST(RequestRecordJson, ListIsAnArrayInListOrder) {
    EXPECT_EQ(to_json(std::vector<RequestRecord>{}), "[]");
    auto first = captured_record();
    auto second = captured_record();
    // A different id makes the two elements distinguishable, so a reversed list would fail.
    second.id = "second";
    EXPECT_EQ(to_json(std::vector<RequestRecord>{first, second}),
              "[" + to_json(first) + "," + to_json(second) + "]");
}

}  // namespace
}  // namespace varnolink
