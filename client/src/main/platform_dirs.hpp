#pragma once

#include <filesystem>
#include <optional>

namespace varnolink {

// The per-user folder that holds config.toml, as this platform places it:
// Linux and BSD: $XDG_CONFIG_HOME/varnolink, else $HOME/.config/varnolink;
// macOS: $HOME/Library/Application Support/com.varnolta.varnolink;
// Windows: <roaming app data>\varnolta\varnolink\config.
// Nothing when the platform does not tell where it is. Creates nothing.
std::optional<std::filesystem::path> config_folder();

}  // namespace varnolink
