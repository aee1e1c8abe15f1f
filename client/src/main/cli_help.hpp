#pragma once

#include <string>

#include "main/cli_grammar.hpp"

namespace varnolink {

// Texts generated from the grammar; every line ends with a line break.

// The usage of the program ("varnolink <COMMAND>") or of one subcommand
// ("varnolink http [OPTIONS] <PORT>"), without the "Usage: " label.
std::string usage_text(const ProgramSpec& program);
std::string usage_text(const ProgramSpec& program, const CommandSpec& command);

// An argument as usages and error messages show it: "<PORT>", "--auth <AUTH>".
std::string argument_display(const ArgSpec& arg);

std::string program_help(const ProgramSpec& program);
std::string command_help(const ProgramSpec& program, const CommandSpec& command);

// "varnolink 0.1.0"
std::string version_text(const ProgramSpec& program);

}  // namespace varnolink
