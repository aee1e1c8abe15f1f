/*
 * Writes a bash completion script from the grammar table. The grammar supplies the data, namely
 * the top-level words and one case branch per command, while the logic that reads the command line
 * is fixed script text. At run time the branch of the typed subcommand sets groups, positionals
 * and positional_words, a loop over the words before the cursor works out what has been used, and
 * the rest is offered. The pieces are appended to one string in script order, so the branches have
 * to be written between the case line and its closing part.
 */
#include "bash_completion.hpp"

#include <fmt/format.h>

#include <iterator>
#include <string_view>
#include <vector>

#include "option_forms.hpp"
#include "shell_quote.hpp"

namespace varnolink::docgen {
namespace {

std::string join(const std::vector<std::string>& words, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += separator;
        out += words[i];
    }
    return out;
}

// Copies the views into strings so that the other overload does the joining; the result owns its
// text.
std::string join(const std::vector<std::string_view>& words, std::string_view separator) {
    return join(std::vector<std::string>(words.begin(), words.end()), separator);
}

// One case branch: the option groups (the forms of one argument each), how
// many positional words the command takes, and the words offered for them.
void append_command_case(std::string& out, const ProgramSpec& program, const CommandSpec& command) {
    std::vector<std::string> groups;
    int positionals = 0;
    for (const ArgSpec& arg : command.args) {
        if (arg.positional()) {
            ++positionals;
        } else {
            // All forms of one option become a single quoted array element, such as '-s
            // --subdomain --custom-domain'. The script later expands the element unquoted to split
            // it into forms again, and used[j] marks the whole option whichever form was typed.
            groups.push_back(posix_quote(join(option_forms(arg), " ")));
        }
    }
    // `help` takes the name of another subcommand.
    const std::string positional_words =
        command.is_builtin_help() ? join(command_names(program), " ") : std::string();
    // The iterator appends to the same string as the += below, so the two can be mixed and the
    // output keeps its order.
    auto it = std::back_inserter(out);
    fmt::format_to(it, "    {})\n", command.name);
    fmt::format_to(it, "        groups=({})\n", join(groups, " "));
    fmt::format_to(it, "        positionals={}\n", positionals);
    // For commands other than the built-in help this is an empty list, so the script offers
    // nothing for their positional words.
    fmt::format_to(it, "        positional_words={}\n", posix_quote(positional_words));
    out += "        ;;\n";
}

}  // namespace

std::string bash_completion(const ProgramSpec& program) {
    const std::string function = fmt::format("_{}", program.name);
    std::vector<std::string> top_words;
    for (const std::string_view name : command_names(program)) top_words.emplace_back(name);
    // These flags are not taken from the command list, so they are added by hand. The words go
    // into the script unquoted and must therefore be plain shell words.
    for (const char* flag : {"-h", "--help", "-V", "--version"}) top_words.emplace_back(flag);

    std::string out;
    auto it = std::back_inserter(out);
    fmt::format_to(
        it,
        "# bash completion for {0}                                 -*- shell-script -*-\n"
        "# Generated from the command-line grammar of {0}; edit the grammar, not this "
        "file.\n\n",
        program.name);
    // Doubled braces are literal braces in a format string. The helper takes the current word
    // first and the candidates after it, and keeps those that start with that word.
    fmt::format_to(it,
                   "{0}_reply() {{\n"
                   "    local cur=$1\n"
                   "    shift\n"
                   "    mapfile -t COMPREPLY < <(compgen -W \"$*\" -- \"$cur\")\n"
                   "}}\n\n",
                   function);
    // Word 0 is the program and word 1 the subcommand, so COMP_CWORD below 2 means the subcommand
    // itself is being typed.
    fmt::format_to(it,
                   "{0}() {{\n"
                   "    local cur=${{COMP_WORDS[COMP_CWORD]}}\n"
                   "    COMPREPLY=()\n"
                   "    # The subcommand is always the first word: the program has no options\n"
                   "    # that could come before it other than help and version.\n"
                   "    if ((COMP_CWORD < 2)); then\n"
                   "        {0}_reply \"$cur\" {1}\n"
                   "        return 0\n"
                   "    fi\n\n"
                   "    # Each group lists the ways of writing one option; every option takes a\n"
                   "    # value and may be given once, so a used group is not offered again.\n"
                   "    local -a groups=()\n"
                   "    local positionals=0 positional_words=''\n"
                   "    case ${{COMP_WORDS[1]}} in\n",
                   function, join(top_words, " "));
    for (const CommandSpec& command : program.commands) {
        append_command_case(out, program, command);
    }
    // Appended as plain text, so its braces are single. The loop starts at word 2 and stops before
    // the cursor. For "http -s myapp 8080", -s marks its group and sets expect_value, myapp clears
    // it, and 8080 raises filled to 1. A lone "=" keeps expect_value set; otherwise the value
    // after it would count as a positional. A joined form such as --server=host or -smyapp marks
    // the group without expecting another word. After "--" every word is a value and options are
    // no longer offered.
    out +=
        "    *) return 0 ;;\n"
        "    esac\n\n"
        "    local i j word form expect_value=0 only_values=0 filled=0\n"
        "    local -a used=()\n"
        "    for ((i = 2; i < COMP_CWORD; i++)); do\n"
        "        word=${COMP_WORDS[i]}\n"
        "        if ((expect_value)); then\n"
        "            # With '=' in COMP_WORDBREAKS, --option=value arrives as three words.\n"
        "            [[ $word == = ]] || expect_value=0\n"
        "            continue\n"
        "        fi\n"
        "        if ((only_values)); then\n"
        "            ((++filled))\n"
        "            continue\n"
        "        fi\n"
        "        case $word in\n"
        "        --) only_values=1 ;;\n"
        "        -h | --help) ;;\n"
        "        -?*)\n"
        "            for j in \"${!groups[@]}\"; do\n"
        "                for form in ${groups[j]}; do\n"
        "                    if [[ $word == \"$form\" ]]; then\n"
        "                        used[j]=1\n"
        "                        expect_value=1\n"
        "                    elif [[ $word == \"$form\"=* || ($form != --* && $word == "
        "\"$form\"?*) ]]; then\n"
        "                        used[j]=1\n"
        "                    fi\n"
        "                done\n"
        "            done\n"
        "            ;;\n"
        "        *) ((++filled)) ;;\n"
        "        esac\n"
        "    done\n\n"
        "    # Option values are ports, names and tokens: nothing to offer.\n"
        "    ((expect_value)) && return 0\n"
        "    if ((!only_values)) && [[ $cur == -* ]] || ((!only_values && filled >= "
        "positionals)); then\n"
        "        local -a offered=()\n"
        "        for j in \"${!groups[@]}\"; do\n"
        "            [[ -n ${used[j]} ]] || offered+=(${groups[j]})\n"
        "        done\n";
    // Back to a format string, since the function and program names are needed again. -h and
    // --help belong to no group, so they are offered however often they were typed.
    fmt::format_to(it,
                   "        {0}_reply \"$cur\" \"${{offered[@]}}\" -h --help\n"
                   "    elif ((filled < positionals)); then\n"
                   "        {0}_reply \"$cur\" $positional_words\n"
                   "    fi\n"
                   "    return 0\n"
                   "}}\n\n"
                   "complete -F {0} {1}\n",
                   function, program.name);
    return out;
}

}  // namespace varnolink::docgen
