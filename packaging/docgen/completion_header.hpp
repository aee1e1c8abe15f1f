#pragma once

#include <fmt/format.h>

#include <iterator>
#include <string>
#include <string_view>

namespace varnolink::docgen {

// The comment that opens a generated completion file: which shell and program it is for, and
// that changes belong in the grammar, since the next build writes the file again.
inline void append_completion_header(std::string& out, std::string_view shell,
                                     std::string_view program_name) {
    fmt::format_to(std::back_inserter(out),
                   "# {0} completion for {1}.\n"
                   "# Generated from the command-line grammar of {1}; edit the grammar, not this "
                   "file.\n\n",
                   shell, program_name);
}

}  // namespace varnolink::docgen
