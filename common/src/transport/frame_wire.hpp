#pragma once

#include <cstddef>
#include <string>

#include "support/result.hpp"
#include "transport/frame.hpp"
#include "transport/tunnel_error.hpp"

namespace varnolink {

// The largest frame body either side may send.
inline constexpr std::size_t max_frame_body_size = 16'777'216;
// Bytes of the length prefix before every body.
inline constexpr std::size_t frame_prefix_size = 4;

// Appends the frame's body to `out` without StreamData's data: the type code,
// the stream id and any JSON text. With `with_prefix`, the 4-byte length
// prefix of the whole body (data included) comes first. Returns the full body
// length. On failure (JSON writer error, or with `with_prefix` a body above
// max_frame_body_size) nothing is appended.
Result<std::size_t, TunnelError> append_frame_head(std::string& out, const Frame& frame,
                                                   bool with_prefix);

}  // namespace varnolink
