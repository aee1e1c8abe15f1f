/*
 * Places the configuration folder under the user's Library folder, or gives nothing when HOME
 * yields no path.
 */
#include "main/platform_dirs.hpp"
#include "main/platform_env_path.hpp"

namespace varnolink {

std::optional<std::filesystem::path> config_folder() {
    auto home = env_path("HOME");
    if (!home) return std::nullopt;
    return *home / "Library" / "Application Support" / "com.varnolta.varnolink";
}

}  // namespace varnolink
