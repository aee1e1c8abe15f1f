#pragma once

#include <string>

#include "main/cli_grammar.hpp"

namespace varnolink::docgen {

// The grammar as one JSON object, so that tests can check the generated
// documents against the table itself:
// {"name", "version", "about",
//  "flags": [{"short", "long", "help"}],                 top-level built-ins
//  "commands": [{"name", "help", "builtin_help",
//                "flags": [...],                          -h/--help
//                "arguments": [{"value_name", "positional", "required", "kind",
//                               "short", "long", "aliases", "forms", "help"}]}]}
// "short" and "long" are null when absent; "kind" is "port" or "text".
std::string grammar_json(const ProgramSpec& program);

}  // namespace varnolink::docgen
