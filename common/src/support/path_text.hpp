#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace varnolink {

// A path as UTF-8 text for messages, and back. path::string() would give the ANSI code
// page on Windows, which cannot hold most characters (and throws on those it cannot).
inline std::string path_to_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

inline std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace varnolink
