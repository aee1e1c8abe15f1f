/*
 * Gives an empty list: no Content-Length header is expected here.
 */
#include "inspector/tests/replay_client_framing.hpp"

namespace varnolink::testing {

std::vector<std::string> empty_body_content_length() {
    return {};
}

}  // namespace varnolink::testing
