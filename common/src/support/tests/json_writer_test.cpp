/*
 * Drives JsonWriter through chains of calls and compares the exact text it appends to a string.
 * The main test is a table in which each case pairs a function that writes with the output
 * expected, and its loop gives each case a new string and writer so that no separator state
 * carries over. The other test starts from a string that already holds text.
 */
#include "support/json_writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnolink {
namespace {

TEST(JsonWriter, PlacesCommasAndEscapesInEveryShape) {
    struct Case {
        std::string_view name;
        // A plain function pointer is enough because the lambdas in the table capture nothing; one
        // that captured would not convert to it.
        void (*write)(JsonWriter& json);
        std::string_view expected;
    };
    const std::vector<Case> cases = {
        {"empty object", [](JsonWriter& json) { json.begin_object().end_object(); }, "{}"},
        {"empty array", [](JsonWriter& json) { json.begin_array().end_array(); }, "[]"},
        {"members",
         [](JsonWriter& json) {
             json.begin_object().key("a").number(1).key("b").string("x").end_object();
         },
         R"({"a":1,"b":"x"})"},
        {"scalars",
         [](JsonWriter& json) {
             // The numbers sit at the edges of their types: the largest unsigned value does not
             // fit a signed 64-bit integer and the smallest signed one does not fit an unsigned,
             // so neither may pass through the other's type. The empty string must come out as two
             // quotes, not as null.
             json.begin_array()
                 .number(0)
                 .number(std::numeric_limits<std::uint64_t>::max())
                 .number(std::numeric_limits<std::int64_t>::min())
                 .number(std::uint16_t{65535})
                 .number(-1)
                 .boolean(true)
                 .boolean(false)
                 .null()
                 .string("")
                 .end_array();
         },
         R"([0,18446744073709551615,-9223372036854775808,65535,-1,true,false,null,""])"},
        {"comma after each nested container",
         [](JsonWriter& json) {
             // A container that closes counts as a finished value of its parent: "e" follows the
             // object of "o" and "z" follows an empty array, and both need a comma. The first
             // entry of a newly opened container, such as "p" or "q", must get none.
             json.begin_object()
                 .key("o")
                 .begin_object()
                 .key("p")
                 .begin_array()
                 .number(1)
                 .begin_object()
                 .key("q")
                 .null()
                 .end_object()
                 .end_array()
                 .end_object()
                 .key("e")
                 .begin_array()
                 .end_array()
                 .key("z")
                 .number(2)
                 .end_object();
         },
         R"({"o":{"p":[1,{"q":null}]},"e":[],"z":2})"},
        {"empty containers side by side",
         [](JsonWriter& json) {
             // Even a container with nothing in it must make its next sibling take a comma, while
             // the innermost array, first in its parent, takes none.
             json.begin_array()
                 .begin_object()
                 .end_object()
                 .begin_array()
                 .end_array()
                 .begin_array()
                 .begin_array()
                 .end_array()
                 .end_array()
                 .end_array();
         },
         "[{},[],[[]]]"},
        {"optional values",
         [](JsonWriter& json) {
             // An empty optional still writes a value, null, so its key is never left without one;
             // string, unsigned and signed types are each tried.
             json.begin_object()
                 .key("s")
                 .optional(std::optional<std::string>("v"))
                 .key("no_s")
                 .optional(std::optional<std::string>())
                 .key("u")
                 .optional(std::optional<std::uint16_t>(7))
                 .key("no_u")
                 .optional(std::optional<std::uint64_t>())
                 .key("i")
                 .optional(std::optional<int>(-3))
                 .end_object();
         },
         R"({"s":"v","no_s":null,"u":7,"no_u":null,"i":-3})"},
        {"keys and strings escaped",
         [](JsonWriter& json) {
             json.begin_object()
                 .escaped_key("a\"b\\c")
                 .string("line\nbreak\t\x01\x7f\xc3\xa9")
                 .escaped_key("plain")
                 .null()
                 .end_object();
         },
         "{\"a\\\"b\\\\c\":\"line\\nbreak\\t\\u0001\x7f\xc3\xa9\",\"plain\":null}"},
        {"raw value between members",
         [](JsonWriter& json) {
             // Whatever the callback appends counts as one value, so the writer still puts the
             // commas around it. The callback supplies its own quotes, as the time text shows.
             json.begin_object()
                 .key("a")
                 .number(1)
                 .key("t")
                 .raw([](std::string& out) { out += R"("12:00Z")"; })
                 .key("b")
                 .raw([](std::string& out) { out += "[1,2]"; })
                 .key("c")
                 .number(3)
                 .end_object();
         },
         R"({"a":1,"t":"12:00Z","b":[1,2],"c":3})"},
    };
    for (const Case& c : cases) {
        std::string out;
        JsonWriter json(out);
        c.write(json);
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

TEST(JsonWriter, AppendsAfterWhatTheStringHolds) {
    // Text already there, even an opening bracket, is not the writer's to separate from.
    std::string out = "[{";
    JsonWriter json(out);
    // The result is the old "[{" followed directly by {"k":1}, with no comma between; it need not
    // be valid JSON as a whole.
    json.begin_object().key("k").number(1).end_object();
    EXPECT_EQ(out, R"([{{"k":1})");
}

}  // namespace
}  // namespace varnolink
