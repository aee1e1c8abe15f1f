#pragma once

#include <string>

#include "main/cli_grammar.hpp"

namespace varnolink::docgen {

// The zsh completion function file _<program> (#compdef), for a folder on
// $fpath; sourcing it registers the function with compdef instead.
std::string zsh_completion(const ProgramSpec& program);

}  // namespace varnolink::docgen
