#include "main/token_mask.hpp"

#include <algorithm>

namespace varnolink {

std::string mask_token(std::string_view token) {
    // A quarter of a 16-character token at most: enough to tell tokens apart.
    const std::size_t wanted = token.size() >= 16 ? 4 : token.size() >= 8 ? 2 : 0;
    // Only plain printable ASCII is shown, so no escape sequence reaches the console.
    const auto printable_end =
        std::find_if(token.begin(), token.end(), [](char c) { return c <= ' ' || c > '~'; });
    const auto printable = static_cast<std::size_t>(printable_end - token.begin());
    std::string masked(token.substr(0, std::min(wanted, printable)));
    masked += "********";
    return masked;
}

}  // namespace varnolink
