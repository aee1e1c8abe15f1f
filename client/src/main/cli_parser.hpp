#pragma once

#include <span>
#include <string>

#include "main/cli_command.hpp"
#include "support/result.hpp"

namespace varnolink {

// A command line that ends the program without running a command: help or
// version on request (status 0), or a rejected command line (status 2).
struct CliExit {
    enum class Stream { Stdout, Stderr };

    std::string text;
    Stream stream = Stream::Stderr;
    int status = 2;
};

// Parses the process arguments (without the program name) with the grammar of
// program_grammar(). Pure: reads and prints nothing.
Result<Cli, CliExit> parse_command_line(std::span<const std::string> args);

}  // namespace varnolink
