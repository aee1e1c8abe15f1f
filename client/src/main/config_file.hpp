#pragma once

#include <cstddef>
#include <filesystem>

#include "main/config.hpp"

namespace varnolink {

// What was found at the configuration path.
enum class ConfigFileState {
    Missing,   // nothing there
    Usable,    // a configuration was read
    Unusable,  // a file (or FIFO, device) whose content is no configuration
    Folder,    // a folder stands where the file belongs
};

struct LoadedConfig {
    Config config;  // the defaults unless the state is Usable
    ConfigFileState state = ConfigFileState::Missing;
};

// A configuration is a few short lines; anything larger is not one, and the
// bound keeps a huge file from being read into memory.
inline constexpr std::size_t max_config_file_bytes = 1024 * 1024;

LoadedConfig read_config_file(const std::filesystem::path& path);

// The file that a save replaces: the target of a symbolic link at `path`, so
// that a linked configuration stays linked; else `path` itself.
std::filesystem::path config_write_target(const std::filesystem::path& path);

}  // namespace varnolink
