#pragma once

#include <string>

#include "main/cli_grammar.hpp"

namespace varnolink::docgen {

// The bash completion script: defines _<program> and registers it with
// `complete -F` for the program's name.
std::string bash_completion(const ProgramSpec& program);

}  // namespace varnolink::docgen
