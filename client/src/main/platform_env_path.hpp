#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace varnolink {

// An environment variable's value as a path when it is set and not empty (the POSIX
// platforms' per-user folders start from one).
inline std::optional<std::filesystem::path> env_path(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::filesystem::path(value);
}

}  // namespace varnolink
