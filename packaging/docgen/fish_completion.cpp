/*
 * Writes a fish completion file as a list of complete commands, each guarded by a condition. Three
 * helper functions come first, and the later lines call them by the shared "__<program>" prefix:
 * one is true while no subcommand has been typed, one when a given subcommand is in use, and one
 * while help still lacks its name. Options get a further condition that withdraws them once any of
 * their forms is on the line. The small functions above the generator turn one grammar argument
 * into the two different spellings that complete and __fish_contains_opt expect.
 */
#include "fish_completion.hpp"

#include <fmt/format.h>

#include <iterator>
#include <string_view>

#include "completion_header.hpp"
#include "option_forms.hpp"
#include "shell_quote.hpp"

namespace varnolink::docgen {
namespace {

// "-s s -l subdomain -l custom-domain": the switches of `complete` naming one
// option in all its forms.
std::string option_switches(const ArgSpec& arg) {
    // Each switch brings its own leading space, so the caller can put the result straight after
    // the condition.
    std::string out;
    if (arg.short_name != '\0') out += fmt::format(" -s {}", arg.short_name);
    out += fmt::format(" -l {}", arg.long_name);
    if (!arg.alias.empty()) out += fmt::format(" -l {}", arg.alias);
    return out;
}

// The arguments of __fish_contains_opt for one option: "-s s subdomain custom-domain".
std::string contains_opt_args(const ArgSpec& arg) {
    // Here the short name needs -s, while the long name and the alias are bare words. Leaving out
    // the alias would let an option be offered again after it was given by its alias.
    std::string out;
    if (arg.short_name != '\0') out += fmt::format("-s {} ", arg.short_name);
    out += arg.long_name;
    if (!arg.alias.empty()) out += fmt::format(" {}", arg.alias);
    return out;
}

}  // namespace

std::string fish_completion(const ProgramSpec& program) {
    const std::string prefix = fmt::format("__{}", program.name);
    const std::string c = fmt::format("complete -c {}", program.name);
    std::string out;
    auto it = std::back_inserter(out);
    append_completion_header(out, "fish", program.name);
    // The subcommand is always the first word after the program name.
    fmt::format_to(it,
                   "function {0}_needs_command\n"
                   "    set -l words (commandline -opc)\n"
                   "    not set -q words[2]\n"
                   "end\n\n"
                   "function {0}_using_command -a name\n"
                   "    set -l words (commandline -opc)\n"
                   "    set -q words[2]; and test \"$words[2]\" = \"$name\"\n"
                   "end\n\n"
                   "# `help` takes one subcommand name and nothing after it.\n"
                   "function {0}_help_needs_name\n"
                   "    set -l words (commandline -opc)\n"
                   "    test (count $words) -eq 2; and test \"$words[2]\" = help\n"
                   "end\n\n",
                   prefix);
    // With -f fish stops adding file names to the candidates for this program.
    fmt::format_to(it, "# Values are ports, names and tokens, never files.\n{} -f\n\n", c);

    fmt::format_to(it, "{} -n {}_needs_command -s h -l help -d {}\n", c, prefix,
                   fish_quote(help_flag_help));
    fmt::format_to(it, "{} -n {}_needs_command -s V -l version -d {}\n", c, prefix,
                   fish_quote(version_flag_help));
    // Each subcommand name is offered only in the first position, with its help line as the
    // description.
    for (const CommandSpec& command : program.commands) {
        fmt::format_to(it, "{} -n {}_needs_command -a {} -d {}\n", c, prefix, command.name,
                       fish_quote(command.help));
    }

    for (const CommandSpec& command : program.commands) {
        // The condition contains a space, so it has to be quoted as a whole to reach -n as one
        // argument.
        const std::string using_command = fmt::format("{}_using_command {}", prefix, command.name);
        fmt::format_to(it, "\n{} -n {} -s h -l help -d {}\n", c, fish_quote(using_command),
                       fish_quote(help_flag_help));
        for (const ArgSpec& arg : command.args) {
            // Positional values have no fixed candidates here, so no line is written for them.
            if (arg.positional()) continue;
            // Each option is taken once, so it is not offered again once given.
            const std::string condition = fmt::format("{}; and not __fish_contains_opt {}",
                                                      using_command, contains_opt_args(arg));
            // -x says that the option needs a value and that files are not offered for it.
            fmt::format_to(it, "{} -n {}{} -x -d {}\n", c, fish_quote(condition),
                           option_switches(arg), fish_quote(arg.help));
        }
        if (command.is_builtin_help()) {
            // Every command in the grammar is a target, so help offers its own name too. The
            // condition holds only while exactly two words, the program and help, stand before the
            // cursor.
            for (const CommandSpec& target : program.commands) {
                fmt::format_to(it, "{} -n {}_help_needs_name -a {} -d {}\n", c, prefix, target.name,
                               fish_quote(target.help));
            }
        }
    }
    return out;
}

}  // namespace varnolink::docgen
