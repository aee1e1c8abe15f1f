#pragma once

#include <string>

#include "main/cli_grammar.hpp"

namespace varnolink::docgen {

// The fish completion file <program>.fish, loaded by fish on first use of the
// command from a folder on $fish_complete_path.
std::string fish_completion(const ProgramSpec& program);

}  // namespace varnolink::docgen
