#pragma once

#include <string>
#include <string_view>

namespace varnolink::docgen {

// A POSIX single-quoted word (bash, zsh): each ' becomes '\''.
std::string posix_quote(std::string_view text);

// A fish single-quoted word: fish reads \\ and \' as escapes inside quotes.
std::string fish_quote(std::string_view text);

}  // namespace varnolink::docgen
