#pragma once

#include <cstddef>

namespace varnolink {

// The largest frame body either side may send or accept.
inline constexpr std::size_t max_frame_body_size = 16'777'216;
// Bytes of the length prefix before every body.
inline constexpr std::size_t frame_prefix_size = 4;

}  // namespace varnolink
