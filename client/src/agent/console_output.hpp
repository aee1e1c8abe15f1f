#pragma once

#include <string_view>

namespace varnolink {

// Writes whole console lines. Each call is one write of the complete text, so
// lines printed by concurrent streams never interleave.
//
// Thread safety: may be called from any thread.
void print_stdout(std::string_view text);
void print_stderr(std::string_view text);

}  // namespace varnolink
