/*
 * Builds the help, usage and version texts from the grammar tables, so a change to a spec shows up
 * here by itself. Both help functions start with a description and a usage line, then gather rows
 * and let append_section lay them out. Everything is returned as a string; nothing is printed.
 */
#include "main/cli_help.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace varnolink {
namespace {

struct HelpRow {
    std::string left;
    std::string right;
};

// Rows of one section, the help texts aligned two columns after the widest
// left column.
void append_section(std::string& out, std::string_view title, const std::vector<HelpRow>& rows) {
    // A section without rows leaves out its title too, so a command with no positional argument
    // shows no "Arguments".
    if (rows.empty()) return;
    std::size_t width = 0;
    // Each section has its own width. Among the commands "authtoken" is widest with 9 characters,
    // so "http" gets 5 spaces of padding before the two that separate the columns.
    for (const HelpRow& row : rows) width = std::max(width, row.left.size());
    fmt::format_to(std::back_inserter(out), "\n{}:\n", title);
    for (const HelpRow& row : rows) {
        fmt::format_to(std::back_inserter(out), "  {:<{}}  {}\n", row.left, width, row.right);
    }
}

// Four spaces take the place of a missing "-s, ", so that the long names line up: "-s, --subdomain
// <SUBDOMAIN>" above "    --domain <DOMAIN>".
std::string option_left_column(const ArgSpec& arg) {
    const std::string flag =
        arg.short_name != '\0' ? fmt::format("-{}, ", arg.short_name) : std::string(4, ' ');
    return fmt::format("{}--{} <{}>", flag, arg.long_name, arg.value_name);
}

// The alias goes into the help column and so does not widen the left one.
std::string option_help(const ArgSpec& arg) {
    if (arg.alias.empty()) return std::string(arg.help);
    return fmt::format("{} [aliases: --{}]", arg.help, arg.alias);
}

// Angle brackets mark a required argument, as in "<PORT>", and square ones an optional argument,
// as in "[COMMAND]".
std::string positional_display(const ArgSpec& arg) {
    return arg.required ? fmt::format("<{}>", arg.value_name) : fmt::format("[{}]", arg.value_name);
}

}  // namespace

std::string usage_text(const ProgramSpec& program) {
    return fmt::format("{} <COMMAND>", program.name);
}

std::string usage_text(const ProgramSpec& program, const CommandSpec& command) {
    std::string out = fmt::format("{} {}", program.name, command.name);
    // Only options from the spec count, not the -h that every command help lists: http gives
    // "varnolink http [OPTIONS] <PORT>", but authtoken gives "varnolink authtoken <TOKEN>".
    const bool has_options = std::any_of(command.args.begin(), command.args.end(),
                                         [](const ArgSpec& arg) { return !arg.positional(); });
    if (has_options) out += " [OPTIONS]";
    for (const ArgSpec& arg : command.args) {
        if (arg.positional()) out += " " + positional_display(arg);
    }
    return out;
}

// Names an argument on its own, without the short flag or the padding of the help column:
// "--subdomain <SUBDOMAIN>".
std::string argument_display(const ArgSpec& arg) {
    if (arg.positional()) return positional_display(arg);
    return fmt::format("--{} <{}>", arg.long_name, arg.value_name);
}

std::string program_help(const ProgramSpec& program) {
    std::string out = fmt::format("{}\n\nUsage: {}\n", program.about, usage_text(program));
    std::vector<HelpRow> commands;
    for (const CommandSpec& command : program.commands) {
        commands.push_back({std::string(command.name), std::string(command.help)});
    }
    append_section(out, "Commands", commands);
    // These two flags are not part of the grammar tables, so their rows are written out here.
    append_section(out, "Options",
                   {{"-h, --help", std::string(help_flag_help)},
                    {"-V, --version", std::string(version_flag_help)}});
    return out;
}

std::string command_help(const ProgramSpec& program, const CommandSpec& command) {
    std::string out = fmt::format("{}\n\nUsage: {}\n", command.help, usage_text(program, command));
    std::vector<HelpRow> arguments;
    std::vector<HelpRow> options;
    for (const ArgSpec& arg : command.args) {
        if (arg.positional()) {
            arguments.push_back({positional_display(arg), std::string(arg.help)});
        } else {
            options.push_back({option_left_column(arg), option_help(arg)});
        }
    }
    // Added after the command's own options so that it comes last; it also means the "Options"
    // section is never empty, even for `status`.
    options.push_back({"-h, --help", std::string(help_flag_help)});
    append_section(out, "Arguments", arguments);
    append_section(out, "Options", options);
    return out;
}

// Ends with a newline, unlike usage_text, whose result is placed inside other text.
std::string version_text(const ProgramSpec& program) {
    return fmt::format("{} {}\n", program.name, program.version);
}

}  // namespace varnolink
