#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "main/config.hpp"

namespace varnolink {

// The `status` output for `config`, and the file's path when it is known.
std::string format_status(const Config& config, const std::optional<std::filesystem::path>& path,
                          bool color);

// The `authtoken` success lines for the file at `path`.
std::string format_token_saved(const std::filesystem::path& path, bool color);

}  // namespace varnolink
