#pragma once

#include <string>

#include "support/error.hpp"

namespace varnolink {

// The report of a command's error: "Error: " and the message, then, when there
// are causes, an empty line, "Caused by:" and the causes (indented by four when
// there is one, numbered from 0 when there are more). Ends with a line break.
std::string format_error_report(const Error& error);

// Writes the report to standard error.
void print_error_report(const Error& error);

}  // namespace varnolink
