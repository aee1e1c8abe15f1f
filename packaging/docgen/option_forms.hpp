#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "main/cli_grammar.hpp"

namespace varnolink::docgen {

// Every word that names an option, in the order help shows them:
// "-s", "--subdomain", then the visible alias.
std::vector<std::string> option_forms(const ArgSpec& arg);

// The subcommands that take options and arguments, in help order; the
// built-in `help` is left out.
std::vector<const CommandSpec*> runnable_commands(const ProgramSpec& program);

// The names of every subcommand, `help` included, in help order.
std::vector<std::string_view> command_names(const ProgramSpec& program);

}  // namespace varnolink::docgen
