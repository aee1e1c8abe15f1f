#include "main/platform_dirs.hpp"

#include <cstdlib>
#include <string_view>

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>
#include <shlobj.h>
#endif

namespace varnolink {
namespace {

#if defined(_WIN32)

std::optional<std::filesystem::path> known_folder(const KNOWNFOLDERID& id) {
    PWSTR raw = nullptr;
    const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
    std::optional<std::filesystem::path> folder;
    if (SUCCEEDED(result) && raw != nullptr) folder = std::filesystem::path(raw);
    CoTaskMemFree(raw);
    return folder;
}

#else

// A variable's value when it is set and not empty.
std::optional<std::filesystem::path> env_path(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::filesystem::path(value);
}

#endif

}  // namespace

std::optional<std::filesystem::path> config_folder() {
#if defined(_WIN32)
    // Only counted as known when the system reports both application-data folders.
    auto roaming = known_folder(FOLDERID_RoamingAppData);
    if (!roaming || !known_folder(FOLDERID_LocalAppData)) return std::nullopt;
    return *roaming / "varnolta" / "varnolink" / "config";
#elif defined(__APPLE__)
    auto home = env_path("HOME");
    if (!home) return std::nullopt;
    return *home / "Library" / "Application Support" / "com.varnolta.varnolink";
#else
    // A relative XDG_CONFIG_HOME is invalid and ignored, so the file never
    // depends on the current folder.
    if (auto xdg = env_path("XDG_CONFIG_HOME"); xdg && xdg->is_absolute()) {
        return *xdg / "varnolink";
    }
    auto home = env_path("HOME");
    if (!home) return std::nullopt;
    return *home / ".config" / "varnolink";
#endif
}

}  // namespace varnolink
