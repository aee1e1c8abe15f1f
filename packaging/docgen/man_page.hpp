#pragma once

#include <cstdint>
#include <string>

#include "main/cli_grammar.hpp"

namespace varnolink::docgen {

// Values of this build that the page states.
struct ManPageFacts {
    std::string default_server;  // the built-in relay address, host:port
    std::uint16_t default_inspector_port = 0;
};

// The manual page <program>(1) in man(7) macros: the commands and options from
// the grammar, then the configuration file, environment, exit status and the
// web inspector.
std::string man_page(const ProgramSpec& program, const ManPageFacts& facts);

}  // namespace varnolink::docgen
