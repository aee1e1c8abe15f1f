#pragma once

#include <string>
#include <vector>

#include "support/net.hpp"

namespace varnolink {

// The whole program as one task: parses the arguments (without the program
// name), loads the configuration and runs the command. Returns the exit
// status: 0 success, 1 the command failed (reported on standard error),
// 2 the command line was rejected or empty.
net::awaitable<int> run_program(std::vector<std::string> args);

}  // namespace varnolink
