#pragma once

#include <string>
#include <string_view>

namespace varnolink {

// The token as the console may show it: at most its first few printable
// characters (none for short tokens), then a fixed run of asterisks, so that
// neither the token nor its length can be read off the screen.
std::string mask_token(std::string_view token);

}  // namespace varnolink
