#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/result.hpp"

namespace varnolink {

// The general error of a command: a message and the chain of its causes,
// outermost first. The entry prints it as "Error: ..." and "Caused by:".
struct Error {
    std::string message;
    std::vector<std::string> causes;

    Error() = default;
    explicit Error(std::string msg, std::vector<std::string> cause_chain = {})
        : message(std::move(msg)), causes(std::move(cause_chain)) {}
};

template <class T = Ok>
using CommandResult = Result<T, Error>;

}  // namespace varnolink
