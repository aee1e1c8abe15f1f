/*
 * Parses the JSON description of a request into a RequestRecord, or explains the refusal. The
 * whole text is read first: a syntax error ends the parse at once, while any other fault is
 * remembered and reading goes on, so malformed JSON takes precedence. Only then are missing
 * fields, the path, the headers and the body size checked, in that order, and the values moved
 * into the record.
 */
#include "inspector/send_request.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "inspector/replay_request_builder.hpp"
#include "transport/json_reader.hpp"

namespace varnolink {
namespace {

SendRefusal refusal(std::string reason) {
    return SendRefusal{.too_large = false, .reason = std::move(reason)};
}

// The malformed flag is what parse_send_request tests to choose between returning at once and
// reading on.
SendRefusal malformed(const JsonError& error) {
    return SendRefusal{.malformed = true, .reason = "malformed JSON: " + error.to_string()};
}

// A value of another type is skipped whole before it is refused, so the reader stands at the next
// member and the caller can go on. After a malformed refusal the caller must stop.
Result<std::string, SendRefusal> read_string_member(JsonReader& reader, std::string_view name) {
    if (reader.peek() != JsonReader::Token::String) {
        if (auto skipped = reader.skip_value(); !skipped) return malformed(skipped.error());
        return refusal(fmt::format("`{}` must be a string", name));
    }
    auto text = reader.read_string();
    if (!text) return malformed(text.error());
    return std::string(*text);
}

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Reads the whole array even after a bad entry, and one bad entry refuses the whole list:
// [["A","1"],["B"]] does not yield header A. An empty array is a valid, empty list. Order and
// repeated names are kept here.
Result<HeaderList, SendRefusal> read_headers(JsonReader& reader) {
    const SendRefusal not_pairs = refusal("`headers` must be an array of [name, value] strings");
    if (reader.peek() != JsonReader::Token::Array) {
        if (auto skipped = reader.skip_value(); !skipped) return malformed(skipped.error());
        return not_pairs;
    }
    HeaderList headers;
    if (auto begun = reader.begin_array(); !begun) return malformed(begun.error());
    std::optional<SendRefusal> wrong;  // read on to the end, so malformed JSON is named as such
    for (bool first = true;;) {
        auto more = reader.next_element(first);
        if (!more) return malformed(more.error());
        if (!*more) break;
        if (reader.peek() != JsonReader::Token::Array) {
            if (auto skipped = reader.skip_value(); !skipped) return malformed(skipped.error());
            wrong = not_pairs;
            continue;
        }
        if (auto begun = reader.begin_array(); !begun) return malformed(begun.error());
        std::vector<std::string> parts;
        bool strings_only = true;
        for (bool first_part = true;;) {
            auto next = reader.next_element(first_part);
            if (!next) return malformed(next.error());
            if (!*next) break;
            if (reader.peek() != JsonReader::Token::String) {
                if (auto skipped = reader.skip_value(); !skipped) return malformed(skipped.error());
                // The count alone would not do: ["A", 1, "b"] leaves two strings in `parts` and
                // would pass as a pair.
                strings_only = false;
                continue;
            }
            auto text = reader.read_string();
            if (!text) return malformed(text.error());
            parts.emplace_back(*text);
        }
        if (!strings_only || parts.size() != 2) {
            wrong = not_pairs;
            continue;
        }
        headers.emplace_back(std::move(parts[0]), std::move(parts[1]));
    }
    if (wrong) return *wrong;
    return headers;
}

}  // namespace

Result<RequestRecord, SendRefusal> parse_send_request(std::string_view json) {
    JsonReader reader(json);
    if (reader.peek() != JsonReader::Token::Object) {
        if (auto skipped = reader.skip_value(); !skipped) return malformed(skipped.error());
        return refusal("the request must be a JSON object");
    }
    if (auto begun = reader.begin_object(); !begun) return malformed(begun.error());

    std::optional<std::string> method;
    std::optional<std::string> path;
    std::optional<HeaderList> headers;
    // The outer optional says whether the key was there, the inner one whether it held a string.
    // {"body":null} sets only the outer one, so it is not reported as a missing field.
    std::optional<std::optional<std::string>> body;  // present, and null or a string
    std::optional<SendRefusal> wrong;  // the first refusal; reading goes on to find bad JSON
    auto keep_first = [&wrong](SendRefusal r) {
        if (!wrong) wrong = std::move(r);
    };

    for (bool first = true;;) {
        auto key = reader.next_key(first);
        if (!key) return malformed(key.error());
        if (!*key) break;
        const std::string name(**key);
        const bool known =
            name == "method" || name == "path" || name == "headers" || name == "body";
        // Unknown fields are ignored, but their values are still read through, so bad syntax
        // inside them is reported.
        if (!known) {
            if (auto skipped = reader.skip_value(); !skipped) return malformed(skipped.error());
            continue;
        }
        const bool seen = (name == "method" && method) || (name == "path" && path) ||
                          (name == "headers" && headers) || (name == "body" && body);
        // A repeated field is refused, yet its value is still read below to move the reader past
        // it. It may overwrite the earlier value, which no longer matters once `wrong` is set.
        if (seen) keep_first(refusal(fmt::format("duplicate field `{}`", name)));

        if (name == "headers") {
            auto read = read_headers(reader);
            if (!read) {
                if (read.error().malformed) return read.error();
                keep_first(std::move(read).error());
                headers.emplace();
            } else {
                headers = std::move(*read);
            }
            continue;
        }
        if (name == "body" && reader.peek() == JsonReader::Token::Null) {
            if (auto null = reader.read_null(); !null) return malformed(null.error());
            body.emplace(std::nullopt);
            continue;
        }
        auto text = read_string_member(reader, name);
        if (!text) {
            if (text.error().malformed) return text.error();
            // The helper's own message says only that a string is needed; for `body` null is
            // allowed too, so the text is replaced.
            keep_first(name == "body" ? refusal("`body` must be a string or null")
                                      : std::move(text).error());
            text = std::string();
        }
        if (name == "method") method = std::move(*text);
        if (name == "path") path = std::move(*text);
        if (name == "body") body.emplace(std::move(*text));
    }
    // This comes before the kept refusal is returned, so an error found at the very end still wins
    // over it.
    if (auto done = reader.finish(); !done) return malformed(done.error());
    if (wrong) return *wrong;

    // The first absent field in this order is named: an empty object gives "missing field
    // `method`". Past this loop all four optionals are set, which the dereferences below rely on.
    for (const auto& [present, name] :
         {std::pair{method.has_value(), "method"}, std::pair{path.has_value(), "path"},
          std::pair{headers.has_value(), "headers"}, std::pair{body.has_value(), "body"}}) {
        if (!present) return refusal(fmt::format("missing field `{}`", name));
    }
    // An empty path is refused here too.
    if (!path->starts_with('/')) return refusal("`path` must start with \"/\"");
    for (const auto& [name, value] : *headers) {
        if (!is_valid_header_name(name)) {
            return refusal(fmt::format("invalid header name \"{}\"", name));
        }
        if (!is_valid_header_value(value)) {
            return refusal(fmt::format("invalid value for header \"{}\"", name));
        }
    }
    // The limit applies to the string as read, not to its JSON text, and a body of exactly
    // max_send_body bytes passes.
    if (*body && (*body)->size() > max_send_body) {
        return SendRefusal{.too_large = true, .reason = "`body` is larger than 1 MiB"};
    }

    // Only the request's own parts are filled in. The id stays empty and the status absent, so
    // this describes an exchange to make, not a finished one.
    RequestRecord source;
    source.method = std::move(*method);
    source.path = std::move(*path);
    // The list becomes a map here, so of several headers with the same name the last value stays:
    // X: 1 then X: 2 leaves 2. Names differing only in case remain separate entries.
    for (auto& [name, value] : *headers) source.req_headers[std::move(name)] = std::move(value);
    // A null body leaves req_body empty, so from here on it looks the same as an empty string.
    if (*body) source.req_body = std::move(**body);
    return source;
}

}  // namespace varnolink
