/*
 * Turns the process arguments into a command, or into a CliExit that holds the text, stream and
 * status to end with. parse_command_line checks the encoding, then lets the first word choose the
 * path: top_level_option, help_command or a SubcommandParser that goes through the remaining words
 * once, from left to right. Names, aliases and value kinds come from the grammar tables rather
 * than from this code. Help and version travel on the error side of the Result, like rejections,
 * but with status 0.
 */
#include "main/cli_parser.hpp"

#include <fmt/format.h>

#include <cctype>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "main/cli_grammar.hpp"
#include "main/cli_help.hpp"
#include "main/string_similarity.hpp"
#include "support/utf8.hpp"

namespace varnolink {
namespace {

constexpr int rejected_exit_code = 2;

// Looks at one character after the dash, so "-1" and "-5x" both count. The cast is needed because
// isdigit is undefined for negative values, which a byte of a non-ASCII character can be as a
// plain char.
bool is_negative_number(std::string_view word) {
    return word.size() > 1 && word[0] == '-' && std::isdigit(static_cast<unsigned char>(word[1]));
}

// A word that names an option rather than a value. "-" alone and negative
// numbers are values, so that they reach the value check.
bool looks_like_option(std::string_view word) {
    return word.size() > 1 && word[0] == '-' && !is_negative_number(word);
}

CliExit rejection(std::string_view usage, std::string_view message,
                  std::optional<std::string> tip = std::nullopt) {
    std::string text = fmt::format("error: {}\n", message);
    if (tip) fmt::format_to(std::back_inserter(text), "\n  tip: {}\n", *tip);
    fmt::format_to(std::back_inserter(text), "\nUsage: {}\n\nFor more information, try '--help'.\n",
                   usage);
    return CliExit{std::move(text), CliExit::Stream::Stderr, rejected_exit_code};
}

CliExit printed(std::string text) {
    return CliExit{std::move(text), CliExit::Stream::Stdout, 0};
}

// Empty when closest_match finds nothing, which callers take as "show no tip". The prefix is only
// for display: word and candidates are compared without the dashes.
std::optional<std::string> similar_tip(std::string_view kind, std::string_view prefix,
                                       std::string_view word,
                                       std::span<const std::string_view> candidates) {
    const auto match = closest_match(word, candidates);
    if (!match) return std::nullopt;
    return fmt::format("a similar {} exists: '{}{}'", kind, prefix, *match);
}

std::optional<std::string> as_value_tip(std::string_view word) {
    return fmt::format("to pass '{}' as a value, use '-- {}'", word, word);
}

// Reads decimal digits only, so signs, blanks and an empty text are refused; leading zeros are
// fine, "00080" giving 80.
Result<std::uint16_t, std::string> parse_port(std::string_view text) {
    constexpr std::string_view reason = "expected a port number from 0 to 65535";
    if (text.empty()) return std::string(reason);
    unsigned long value = 0;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::string(reason);
        value = value * 10 + static_cast<unsigned long>(c - '0');
        // Tested after each digit, so the value cannot overflow however long the text is:
        // "99999999999999999999" stops at the fifth digit, with 99999.
        if (value > 65535) return std::string(reason);
    }
    return static_cast<std::uint16_t>(value);
}

// Parses the words after a subcommand into that command.
class SubcommandParser {
public:
    // Keeps references and a view, so the grammar and the words must outlive the parser. The
    // result starts as what command.make() returns, and store fills it in.
    SubcommandParser(const ProgramSpec& program, const CommandSpec& command,
                     std::span<const std::string> words)
        : program_(program),
          command_(command),
          words_(words),
          usage_(usage_text(program, command)),
          result_(command.make()),
          seen_(command.args.size(), false) {}

    // Meant for one call per object, since the result is moved out at the end. The first step that
    // returns a CliExit ends the parse: "http abc -h" complains about the port, while "http 3000
    // -h" prints help.
    Result<Cli, CliExit> parse() {
        bool only_values = false;
        for (index_ = 0; index_ < words_.size(); ++index_) {
            const std::string_view word = words_[index_];
            std::optional<CliExit> stop;
            // Must come before the "--" prefix test, which would match too and look for an option
            // with an empty name. A second "--" is an ordinary value.
            if (!only_values && word == "--") {
                only_values = true;
            } else if (!only_values && word.starts_with("--")) {
                stop = long_option(word);
            } else if (!only_values && looks_like_option(word)) {
                stop = short_options(word);
            } else {
                stop = positional(word);
            }
            if (stop) return std::move(*stop);
        }
        // Checked after the last word only, so "http --help" prints help and does not ask for the
        // port.
        if (auto missing = missing_required()) return std::move(*missing);
        return Cli{std::move(result_)};
    }

private:
    using Step = std::optional<CliExit>;

    Step long_option(std::string_view word) {
        const std::string_view body = word.substr(2);
        const std::size_t equals = body.find('=');
        const std::string_view name = body.substr(0, equals);
        std::optional<std::string_view> inline_value;
        // Kept optional so that "--auth=" stores an empty value while "--auth" takes the next
        // word. The split is at the first "=": "--server=a=b" gives "a=b".
        if (equals != std::string_view::npos) inline_value = body.substr(equals + 1);

        if (name == "help") {
            if (inline_value) {
                return rejection(usage_, fmt::format("unexpected value '{}' for '--help' found; "
                                                     "no more were expected",
                                                     *inline_value));
            }
            return printed(command_help(program_, command_));
        }
        const ArgSpec* arg = find_long(name);
        if (arg == nullptr) return unknown_option(fmt::format("--{}", name), name);
        if (inline_value) return store(*arg, *inline_value);
        return store_next_word(*arg);
    }

    // A cluster such as "-s", "-sapp", "-s=app" or "-h".
    Step short_options(std::string_view word) {
        // Each path through the body returns, so just the first flag is read and the rest of the
        // word is its value: "-sapp" gives "app", and "-hx" prints help.
        for (std::size_t k = 1; k < word.size(); ++k) {
            const char flag = word[k];
            if (flag == 'h') return printed(command_help(program_, command_));
            const ArgSpec* arg = find_short(flag);
            if (arg == nullptr) return unknown_option(fmt::format("-{}", flag), {});
            std::string_view attached = word.substr(k + 1);
            if (attached.starts_with('=')) attached.remove_prefix(1);
            // The "=" has been cut from attached, so the word itself is asked again: "-s=" stores
            // an empty value, a bare "-s" takes the next word.
            if (!attached.empty() || word.substr(k + 1).starts_with('=')) {
                return store(*arg, attached);
            }
            return store_next_word(*arg);
        }
        return std::nullopt;
    }

    // Positionals are filled in grammar order, each by one word; when none is free the word is one
    // too many, as "4000" in "http 3000 4000".
    Step positional(std::string_view word) {
        for (std::size_t i = 0; i < command_.args.size(); ++i) {
            if (command_.args[i].positional() && !seen_[i]) return store(command_.args[i], word);
        }
        return rejection(usage_, fmt::format("unexpected argument '{}' found", word));
    }

    // A similar name is tried first; the "--" advice is the fallback, and just for commands with a
    // positional to receive the word. Short flags pass an empty long_name and skip the comparison.
    Step unknown_option(const std::string& shown, std::string_view long_name) {
        std::optional<std::string> tip;
        if (!long_name.empty()) {
            std::vector<std::string_view> names;
            for (const ArgSpec& arg : command_.args) {
                if (arg.positional()) continue;
                names.push_back(arg.long_name);
                if (!arg.alias.empty()) names.push_back(arg.alias);
            }
            names.push_back("help");
            tip = similar_tip("argument", "--", long_name, names);
        }
        if (!tip && has_positional()) tip = as_value_tip(words_[index_]);
        return rejection(usage_, fmt::format("unexpected argument '{}' found", shown),
                         std::move(tip));
    }

    // The option's value is the next word, unless that word is itself an option.
    Step store_next_word(const ArgSpec& arg) {
        // "--" also looks like an option, so it is not taken as a value, whereas "-1" is taken and
        // left to the value check.
        if (index_ + 1 < words_.size() && !looks_like_option(words_[index_ + 1])) {
            ++index_;
            return store(arg, words_[index_]);
        }
        std::optional<std::string> tip;
        if (index_ + 1 < words_.size() && words_[index_ + 1] != "--") {
            tip = fmt::format("to pass '{}' as the value, use '--{}={}'", words_[index_ + 1],
                              arg.long_name, words_[index_ + 1]);
        }
        return rejection(usage_,
                         fmt::format("a value is required for '{}' but none was supplied",
                                     argument_display(arg)),
                         std::move(tip));
    }

    // The slot comes from the distance to the first argument, so arg must be an element of
    // command_.args, never a copy. It belongs to the ArgSpec, not to the spelling, so "--domain a
    // --custom-domain b" counts as a repetition.
    Step store(const ArgSpec& arg, std::string_view raw) {
        const std::size_t slot = static_cast<std::size_t>(&arg - command_.args.data());
        if (seen_[slot]) {
            return rejection(usage_, fmt::format("the argument '{}' cannot be used multiple times",
                                                 argument_display(arg)));
        }
        seen_[slot] = true;
        if (arg.field.kind == ValueKind::Port) {
            auto port = parse_port(raw);
            if (!port) {
                return rejection(usage_, fmt::format("invalid value '{}' for '{}': {}", raw,
                                                     argument_display(arg), port.error()));
            }
            arg.field.assign(result_, *port);
        } else {
            arg.field.assign(result_, std::string(raw));
        }
        return std::nullopt;
    }

    Step missing_required() const {
        std::string message = "the following required arguments were not provided:";
        bool any = false;
        for (std::size_t i = 0; i < command_.args.size(); ++i) {
            if (!command_.args[i].required || seen_[i]) continue;
            any = true;
            message += "\n  " + argument_display(command_.args[i]);
        }
        if (!any) return std::nullopt;
        return rejection(usage_, message);
    }

    // An option without an alias has an empty one, which "--=x" with its empty name would match if
    // it were not excluded. Positionals are skipped, so their names cannot be used as options.
    const ArgSpec* find_long(std::string_view name) const {
        for (const ArgSpec& arg : command_.args) {
            if (!arg.positional() &&
                (arg.long_name == name || (!arg.alias.empty() && arg.alias == name))) {
                return &arg;
            }
        }
        return nullptr;
    }

    const ArgSpec* find_short(char flag) const {
        for (const ArgSpec& arg : command_.args) {
            if (arg.short_name != '\0' && arg.short_name == flag) return &arg;
        }
        return nullptr;
    }

    bool has_positional() const {
        for (const ArgSpec& arg : command_.args) {
            if (arg.positional()) return true;
        }
        return false;
    }

    const ProgramSpec& program_;
    const CommandSpec& command_;
    std::span<const std::string> words_;
    std::string usage_;
    CliCommand result_;
    std::vector<bool> seen_;
    // A member and not a local of parse, because store_next_word moves it past the value it takes.
    std::size_t index_ = 0;
};

std::vector<std::string_view> command_names(const ProgramSpec& program) {
    std::vector<std::string_view> names;
    for (const CommandSpec& command : program.commands) names.push_back(command.name);
    return names;
}

CliExit unrecognized_subcommand(const ProgramSpec& program, std::string_view usage,
                                std::string_view word) {
    return rejection(usage, fmt::format("unrecognized subcommand '{}'", word),
                     similar_tip("subcommand", "", word, command_names(program)));
}

// `help [COMMAND]`: always ends the program, printing the help asked for.
CliExit help_command(const ProgramSpec& program, const CommandSpec& help,
                     std::span<const std::string> words) {
    const std::string usage = usage_text(program, help);
    const CommandSpec* target = nullptr;
    bool only_values = false;
    for (const std::string& word : words) {
        if (!only_values && word == "--") {
            only_values = true;
        } else if (!only_values && (word == "-h" || word == "--help")) {
            return printed(command_help(program, help));
        } else if (!only_values && looks_like_option(word)) {
            return rejection(usage, fmt::format("unexpected argument '{}' found", word));
        } else if (target != nullptr) {
            return rejection(usage, fmt::format("unexpected argument '{}' found", word));
        } else {
            // One subcommand at most: "help http tcp" fails on "tcp", and an unknown name fails at
            // once, before a later "-h" is seen.
            target = program.find(word);
            if (target == nullptr) return unrecognized_subcommand(program, usage, word);
        }
    }
    return printed(target == nullptr ? program_help(program) : command_help(program, *target));
}

// Options before the subcommand: only the built-in help and version.
CliExit top_level_option(const ProgramSpec& program, std::string_view usage,
                         std::string_view word) {
    // The caller has checked looks_like_option, so the word has at least two characters and
    // word[1] below exists.
    if (word.starts_with("--")) {
        const std::string_view body = word.substr(2);
        const std::size_t equals = body.find('=');
        const std::string_view name = body.substr(0, equals);
        if (name == "help" || name == "version") {
            if (equals != std::string_view::npos) {
                return rejection(usage, fmt::format("unexpected value '{}' for '--{}' found; no "
                                                    "more were expected",
                                                    body.substr(equals + 1), name));
            }
            return printed(name == "help" ? program_help(program) : version_text(program));
        }
        constexpr std::string_view top_level_options[] = {"help", "version"};
        return rejection(usage, fmt::format("unexpected argument '--{}' found", name),
                         similar_tip("argument", "--", name, top_level_options));
    }
    // The first flag of a cluster decides: both built-ins end the program.
    const char flag = word[1];
    if (flag == 'h') return printed(program_help(program));
    if (flag == 'V') return printed(version_text(program));
    return rejection(usage, fmt::format("unexpected argument '-{}' found", flag));
}

}  // namespace

Result<Cli, CliExit> parse_command_line(std::span<const std::string> args) {
    const ProgramSpec& program = program_grammar();
    const std::string usage = usage_text(program);
    // Has to come before args[0] is read. The whole help goes to stderr with status 2, because a
    // call without a command counts as an error.
    if (args.empty())
        return CliExit{program_help(program), CliExit::Stream::Stderr, rejected_exit_code};
    // Done before a word is interpreted, so stored values are valid UTF-8. Later words are covered
    // too: a bad token after authtoken is reported with the program's usage.
    for (const std::string& arg : args) {
        if (!is_valid_utf8(arg)) {
            return rejection(usage, "invalid UTF-8 was detected in one or more arguments");
        }
    }

    const std::string_view first = args[0];
    // Tested before looks_like_option, which would also accept "--".
    if (first == "--") {
        if (args.size() > 1) {
            return rejection(usage, fmt::format("unexpected argument '{}' found", args[1]));
        }
        return rejection(usage, fmt::format("'{}' requires a subcommand but one was not provided",
                                            program.name));
    }
    // Only the first word is passed on, so "--help http" prints the program's help and ignores
    // "http".
    if (looks_like_option(first)) return top_level_option(program, usage, first);
    const CommandSpec* command = program.find(first);
    if (command == nullptr) return unrecognized_subcommand(program, usage, first);
    if (command->is_builtin_help()) return help_command(program, *command, args.subspan(1));
    return SubcommandParser(program, *command, args.subspan(1)).parse();
}

}  // namespace varnolink
