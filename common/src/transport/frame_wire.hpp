#pragma once

#include <cstddef>
#include <string>

#include "support/result.hpp"
#include "transport/frame.hpp"
#include "transport/frame_limits.hpp"
#include "transport/tunnel_error.hpp"

namespace varnolink {

// Appends the frame's body to `out` without StreamData's data: the type code,
// the stream id and any JSON text. With `with_prefix`, the 4-byte length
// prefix of the whole body (data included) comes first. Returns the full body
// length. On failure (JSON writer error, or with `with_prefix` a body above
// max_frame_body_size) nothing is appended.
Result<std::size_t, TunnelError> append_frame_head(std::string& out, const Frame& frame,
                                                   bool with_prefix);

}  // namespace varnolink
