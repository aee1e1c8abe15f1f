#include "main/platform_dirs.hpp"
#include "main/platform_env_path.hpp"

namespace varnolink {

std::optional<std::filesystem::path> config_folder() {
    // A relative XDG_CONFIG_HOME is invalid and ignored, so the file never
    // depends on the current folder.
    if (auto xdg = env_path("XDG_CONFIG_HOME"); xdg && xdg->is_absolute()) {
        return *xdg / "varnolink";
    }
    auto home = env_path("HOME");
    if (!home) return std::nullopt;
    return *home / ".config" / "varnolink";
}

}  // namespace varnolink
