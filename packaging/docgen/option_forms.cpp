/*
 * Flattens the command grammar into word and pointer lists, keeping the grammar's order. The
 * command pointers refer to elements of program.commands, so those must outlive the result.
 */
#include "option_forms.hpp"

#include <fmt/format.h>

namespace varnolink::docgen {

std::vector<std::string> option_forms(const ArgSpec& arg) {
    std::vector<std::string> forms;
    if (arg.positional()) return forms;
    // A NUL short_name means the option has no short form; the long form is unconditional, so an
    // option yields one to three forms.
    if (arg.short_name != '\0') forms.push_back(fmt::format("-{}", arg.short_name));
    forms.push_back(fmt::format("--{}", arg.long_name));
    if (!arg.alias.empty()) forms.push_back(fmt::format("--{}", arg.alias));
    return forms;
}

std::vector<const CommandSpec*> runnable_commands(const ProgramSpec& program) {
    std::vector<const CommandSpec*> commands;
    for (const CommandSpec& command : program.commands) {
        if (!command.is_builtin_help()) commands.push_back(&command);
    }
    return commands;
}

std::vector<std::string_view> command_names(const ProgramSpec& program) {
    std::vector<std::string_view> names;
    for (const CommandSpec& command : program.commands) names.push_back(command.name);
    return names;
}

}  // namespace varnolink::docgen
