/*
 * Generates a zsh completion script from the command grammar as one string. The script has a
 * helper function listing the subcommands and a main function that completes in two stages: a
 * first _arguments call handles the top-level flags and the subcommand name, then a case on that
 * name runs a second call with the subcommand's own specs. Each spec is escaped for the _arguments
 * syntax first and shell-quoted last, because the shell removes its quoting before _arguments
 * parses the text.
 */
#include "zsh_completion.hpp"

#include <fmt/format.h>

#include <iterator>
#include <string_view>
#include <vector>

#include "completion_header.hpp"
#include "option_forms.hpp"
#include "shell_quote.hpp"

namespace varnolink::docgen {
namespace {

// Text inside an _arguments "[explanation]": brackets and backslashes would end
// or bend it.
std::string explanation(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\' || c == '[' || c == ']') out += '\\';
        out += c;
    }
    return out;
}

// A message or name between the colons of a spec, where ':' separates fields.
std::string field(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\' || c == ':') out += '\\';
        out += c;
    }
    return out;
}

std::string join(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& word : words) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

// The help flags end completion of everything else: the program only prints.
void append_flag_specs(std::vector<std::string>& specs, char short_name, std::string_view name,
                       std::string_view help) {
    // The list in parentheses names what is no longer offered once the flag is present: - for all
    // options, : for the positional arguments and * for the rest arguments.
    specs.push_back(posix_quote(fmt::format("(- : *)-{}[{}]", short_name, explanation(help))));
    specs.push_back(posix_quote(fmt::format("(- : *)--{}[{}]", name, explanation(help))));
}

// Specs for one subcommand: each option excludes all of its own forms once
// used, since the parser takes it once; values complete to nothing.
std::vector<std::string> command_specs(const std::string& function, const CommandSpec& command) {
    std::vector<std::string> specs;
    // The grammar's args are not relied on for the help flag; it is added here for each
    // subcommand.
    append_flag_specs(specs, 'h', "help", help_flag_help);
    for (const ArgSpec& arg : command.args) {
        if (arg.positional()) continue;
        const std::vector<std::string> forms = option_forms(arg);
        const std::string exclusion = join(forms);
        for (const std::string& form : forms) {
            // "-s+" takes "-sVALUE" or "-s VALUE"; "--x=" takes "--x=VALUE" or "--x VALUE".
            const std::string_view shape = form.starts_with("--") ? "=" : "+";
            // An option with forms -s and --subdomain and value name NAME gives (-s
            // --subdomain)-s+[help]:NAME: and the same with --subdomain= in place of -s+. The
            // single space after the last colon is an action that shows the message but offers no
            // matches.
            specs.push_back(posix_quote(fmt::format("({}){}{}[{}]:{}: ", exclusion, form, shape,
                                                    explanation(arg.help), field(arg.value_name))));
        }
    }
    // Positional specs carry no number, so _arguments assigns them by position and their order
    // here must be the grammar's order.
    for (const ArgSpec& arg : command.args) {
        if (!arg.positional()) continue;
        // The argument of the built-in help is itself a subcommand name, so it reuses the
        // generated listing function.
        const std::string action =
            command.is_builtin_help() ? fmt::format("{}_commands", function) : " ";
        // A required argument starts with one colon, as in :message:action, and an optional one
        // with two, as in ::message:action.
        specs.push_back(
            posix_quote(fmt::format("{}:{}:{}", arg.required ? "" : ":", field(arg.help), action)));
    }
    return specs;
}

void append_arguments_call(std::string& out, const std::vector<std::string>& specs,
                           std::string_view indent) {
    // With -S, options are no longer completed after a -- on the command line.
    fmt::format_to(std::back_inserter(out), "{}_arguments -S", indent);
    for (const std::string& spec : specs) {
        fmt::format_to(std::back_inserter(out), " \\\n{}    {}", indent, spec);
    }
    // ret starts at 1 in the generated function and becomes 0 only when _arguments succeeds.
    out += " && ret=0\n";
}

}  // namespace

std::string zsh_completion(const ProgramSpec& program) {
    const std::string function = fmt::format("_{}", program.name);
    std::string out;
    // The iterator appends to out and holds no position, so writes through it can be mixed with
    // direct appends and its returned copy ignored.
    auto it = std::back_inserter(out);
    fmt::format_to(it, "#compdef {}\n", program.name);
    append_completion_header(out, "zsh", program.name);

    fmt::format_to(it,
                   "{0}_commands() {{\n"
                   "    local -a commands=(\n",
                   function);
    for (const CommandSpec& command : program.commands) {
        // Only the name is escaped: _describe splits at the first unescaped colon, so later colons
        // belong to the description.
        fmt::format_to(it, "        {}\n",
                       posix_quote(fmt::format("{}:{}", field(command.name), command.help)));
    }
    fmt::format_to(it,
                   "    )\n"
                   "    _describe -t commands '{0} command' commands\n"
                   "}}\n\n",
                   program.name);

    fmt::format_to(it,
                   "{0}() {{\n"
                   "    local curcontext=$curcontext state line ret=1\n"
                   "    typeset -A opt_args\n",
                   function);
    std::vector<std::string> top_specs;
    append_flag_specs(top_specs, 'h', "help", help_flag_help);
    append_flag_specs(top_specs, 'V', "version", version_flag_help);
    top_specs.push_back(posix_quote(fmt::format(":command:{}_commands", function)));
    // The double colon narrows $words to the remaining arguments, and the arrow sets $state
    // instead of completing, which starts the second stage.
    top_specs.push_back(posix_quote("*:: :->argument"));
    append_arguments_call(out, top_specs, "    ");
    fmt::format_to(it,
                   "    [[ $state == argument ]] || return ret\n\n"
                   "    # From here $words starts at the subcommand.\n"
                   "    curcontext=${{curcontext%:*:*}}:{}-$words[1]:\n"
                   "    case $words[1] in\n",
                   program.name);
    for (const CommandSpec& command : program.commands) {
        fmt::format_to(it, "    {})\n", command.name);
        append_arguments_call(out, command_specs(function, command), "        ");
        out += "        ;;\n";
    }
    fmt::format_to(it,
                   "    esac\n"
                   "    return ret\n"
                   "}}\n\n"
                   "# Autoloaded from $fpath the file is the function's body; sourced, it "
                   "registers.\n"
                   "if [[ $funcstack[1] == {0} ]]; then\n"
                   "    {0} \"$@\"\n"
                   "else\n"
                   "    compdef {0} {1}\n"
                   "fi\n",
                   function, program.name);
    return out;
}

}  // namespace varnolink::docgen
