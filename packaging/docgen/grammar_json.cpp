#include "grammar_json.hpp"

#include <string_view>
#include <vector>

#include "option_forms.hpp"
#include "support/json_string.hpp"

namespace varnolink::docgen {
namespace {

class JsonObject {
public:
    explicit JsonObject(std::string& out) : out_(out) { out_ += '{'; }
    JsonObject(const JsonObject&) = delete;
    JsonObject& operator=(const JsonObject&) = delete;
    ~JsonObject() { out_ += '}'; }

    // Starts a member; the caller writes its value next.
    std::string& key(std::string_view name) {
        if (!first_) out_ += ',';
        first_ = false;
        append_json_string(out_, name);
        out_ += ':';
        return out_;
    }
    void string(std::string_view name, std::string_view value) {
        append_json_string(key(name), value);
    }
    void boolean(std::string_view name, bool value) { key(name) += value ? "true" : "false"; }
    void optional_string(std::string_view name, std::string_view value) {
        if (value.empty()) {
            key(name) += "null";
        } else {
            string(name, value);
        }
    }

private:
    std::string& out_;
    bool first_ = true;
};

void append_string_array(std::string& out, const std::vector<std::string>& items) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ',';
        append_json_string(out, items[i]);
    }
    out += ']';
}

void append_flag(std::string& out, char short_name, std::string_view long_name,
                 std::string_view help) {
    JsonObject flag(out);
    flag.string("short", std::string_view(&short_name, 1));
    flag.string("long", long_name);
    flag.string("help", help);
}

void append_argument(std::string& out, const ArgSpec& arg) {
    JsonObject object(out);
    object.string("value_name", arg.value_name);
    object.boolean("positional", arg.positional());
    object.boolean("required", arg.required);
    object.string("kind", arg.field.kind == ValueKind::Port ? "port" : "text");
    object.optional_string("short", arg.short_name == '\0' ? std::string_view{}
                                                           : std::string_view(&arg.short_name, 1));
    object.optional_string("long", arg.long_name);
    append_string_array(object.key("aliases"),
                        arg.alias.empty() ? std::vector<std::string>{}
                                          : std::vector<std::string>{std::string(arg.alias)});
    append_string_array(object.key("forms"), option_forms(arg));
    object.string("help", arg.help);
}

void append_command(std::string& out, const CommandSpec& command) {
    JsonObject object(out);
    object.string("name", command.name);
    object.string("help", command.help);
    object.boolean("builtin_help", command.is_builtin_help());
    std::string& flags = object.key("flags");
    flags += '[';
    append_flag(flags, 'h', "help", help_flag_help);
    flags += ']';
    std::string& arguments = object.key("arguments");
    arguments += '[';
    for (std::size_t i = 0; i < command.args.size(); ++i) {
        if (i > 0) arguments += ',';
        append_argument(arguments, command.args[i]);
    }
    arguments += ']';
}

}  // namespace

std::string grammar_json(const ProgramSpec& program) {
    std::string out;
    {
        JsonObject object(out);
        object.string("name", program.name);
        object.string("version", program.version);
        object.string("about", program.about);
        std::string& flags = object.key("flags");
        flags += '[';
        append_flag(flags, 'h', "help", help_flag_help);
        flags += ',';
        append_flag(flags, 'V', "version", version_flag_help);
        flags += ']';
        std::string& commands = object.key("commands");
        commands += '[';
        for (std::size_t i = 0; i < program.commands.size(); ++i) {
            if (i > 0) commands += ',';
            append_command(commands, program.commands[i]);
        }
        commands += ']';
    }
    out += '\n';
    return out;
}

}  // namespace varnolink::docgen
