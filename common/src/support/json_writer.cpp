/*
 * Supplies the writer's escaping members, which scan their text where key() copies it.
 */
#include "support/json_writer.hpp"

#include "support/json_string.hpp"

namespace varnolink {

JsonWriter& JsonWriter::escaped_key(std::string_view name) {
    separate();
    append_json_string(out_, name);
    out_ += ':';
    // Keeps separate() from putting a comma between colon and value.
    value_ended_ = false;
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view value) {
    separate();
    append_json_string(out_, value);
    return ended_value();
}

}  // namespace varnolink
