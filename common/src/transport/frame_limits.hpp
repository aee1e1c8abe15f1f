#pragma once

#include <cstddef>

namespace varnolink {

// The largest frame body either side may send or accept.
inline constexpr std::size_t max_frame_body_size = 16'777'216;
// Bytes of the length prefix before every body.
inline constexpr std::size_t frame_prefix_size = 4;
// Bytes before the data of a body that names a stream: type code, stream id.
inline constexpr std::size_t frame_header_size = 1 + 8;
// Stream data travels in chunks of at most this many bytes, each in a frame of
// its own, in both directions.
inline constexpr std::size_t stream_chunk_size = 16384;
// A whole frame carrying a full chunk: prefix, type code, stream id, data.
inline constexpr std::size_t full_chunk_frame_size =
    frame_prefix_size + frame_header_size + stream_chunk_size;

}  // namespace varnolink
