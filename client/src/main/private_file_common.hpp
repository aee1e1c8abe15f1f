#pragma once

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>

#include "support/result.hpp"
#include "support/uuid.hpp"

namespace varnolink {

// The parts of private_file_posix.cpp and private_file_windows.cpp that do not depend on
// the platform's file API.

// Reads a file measured at `measured` bytes to its end through `read_some(into, room)`,
// which gives the bytes it read (0 at the end) or an error. Reads one byte past the limit,
// so that a file that grew since it was measured is noticed; a file of more than
// `max_bytes` gives errc::file_too_large.
template <class ReadSome>
Result<std::string, std::error_code> read_to_end_within(std::size_t measured, std::size_t max_bytes,
                                                        ReadSome read_some) {
    std::string content(measured + 1, '\0');
    std::size_t used = 0;
    while (true) {
        if (used == content.size()) {
            if (content.size() > max_bytes) return std::make_error_code(std::errc::file_too_large);
            content.resize(std::min(max_bytes + 1, content.size() * 2));
        }
        const Result<std::size_t, std::error_code> got =
            read_some(content.data() + used, content.size() - used);
        if (!got) return got.error();
        if (*got == 0) break;
        used += *got;
    }
    content.resize(used);
    return content;
}

// A fresh name beside `path` for the temporary file that replaces it: hidden, and unique
// so that two writers never share one.
inline std::filesystem::path temporary_path_beside(const std::filesystem::path& path) {
    const std::filesystem::path folder =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::filesystem::path name(".");
    name += path.filename();
    name += ".tmp-";
    name += new_uuid_v4();
    return folder / name;
}

}  // namespace varnolink
