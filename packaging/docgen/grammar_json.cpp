/*
 * Writes the grammar table as a single JSON object. Control runs from the outside in: the program
 * writes its own fields and flags, then each command, and each command its arguments, all through
 * one JsonWriter that appends to the result string. A key has to be written just before its value,
 * and each begin needs its matching end, so the helpers either write one complete value or, for
 * the flags, a key together with its array.
 */
#include "grammar_json.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "option_forms.hpp"
#include "support/json_writer.hpp"

namespace varnolink::docgen {
namespace {

// An empty list still gives an array, so a reader finds [] and not a missing value.
void write_strings(JsonWriter& json, const std::vector<std::string>& items) {
    json.begin_array();
    for (const std::string& item : items) json.string(item);
    json.end_array();
}

// The grammar leaves a name empty where the argument has none; the document says null.
void write_name(JsonWriter& json, std::string_view name) {
    if (name.empty()) {
        json.null();
    } else {
        json.string(name);
    }
}

void write_flag(JsonWriter& json, char short_name, std::string_view long_name,
                std::string_view help) {
    json.begin_object();
    // A one-character view over the parameter: the length is given, so no terminating zero is
    // needed.
    json.key("short").string(std::string_view(&short_name, 1));
    json.key("long").string(long_name);
    json.key("help").string(help);
    json.end_object();
}

// -h/--help is on the program and on every subcommand; -V/--version on the program only.
enum class BuiltinFlags { HelpOnly, HelpAndVersion };

void write_builtin_flags(JsonWriter& json, BuiltinFlags flags) {
    json.key("flags").begin_array();
    write_flag(json, 'h', "help", help_flag_help);
    // Subcommands pass HelpOnly and so list one flag; the program lists two.
    if (flags == BuiltinFlags::HelpAndVersion) write_flag(json, 'V', "version", version_flag_help);
    json.end_array();
}

void write_argument(JsonWriter& json, const ArgSpec& arg) {
    json.begin_object();
    json.key("value_name").string(arg.value_name);
    json.key("positional").boolean(arg.positional());
    json.key("required").boolean(arg.required);
    // Any kind other than Port is reported as "text", so a new ValueKind needs a change here to be
    // told apart.
    json.key("kind").string(arg.field.kind == ValueKind::Port ? "port" : "text");
    // json.key() writes the key and returns the writer, so the key is in place before write_name
    // adds the value. A zero character means that there is no short name; it becomes an empty view
    // and then null.
    write_name(json.key("short"),
               arg.short_name == '\0' ? std::string_view{} : std::string_view(&arg.short_name, 1));
    write_name(json.key("long"), arg.long_name);
    // The grammar holds at most one alias per argument, so this array has one entry or none.
    write_strings(json.key("aliases"), arg.alias.empty()
                                           ? std::vector<std::string>{}
                                           : std::vector<std::string>{std::string(arg.alias)});
    // These come from the same option_forms() that the bash script uses, so a test can compare
    // them with it directly.
    write_strings(json.key("forms"), option_forms(arg));
    json.key("help").string(arg.help);
    json.end_object();
}

void write_command(JsonWriter& json, const CommandSpec& command) {
    json.begin_object();
    json.key("name").string(command.name);
    json.key("help").string(command.help);
    json.key("builtin_help").boolean(command.is_builtin_help());
    write_builtin_flags(json, BuiltinFlags::HelpOnly);
    json.key("arguments").begin_array();
    for (const ArgSpec& arg : command.args) write_argument(json, arg);
    json.end_array();
    json.end_object();
}

}  // namespace

std::string grammar_json(const ProgramSpec& program) {
    std::string out;
    JsonWriter json(out);
    json.begin_object();
    json.key("name").string(program.name);
    json.key("version").string(program.version);
    json.key("about").string(program.about);
    write_builtin_flags(json, BuiltinFlags::HelpAndVersion);
    json.key("commands").begin_array();
    for (const CommandSpec& command : program.commands) write_command(json, command);
    json.end_array();
    json.end_object();
    // Added after the outer object is closed, so the text ends with a line break.
    out += '\n';
    return out;
}

}  // namespace varnolink::docgen
