#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>
#include <shlobj.h>

#include "main/platform_dirs.hpp"

namespace varnolink {
namespace {

std::optional<std::filesystem::path> known_folder(const KNOWNFOLDERID& id) {
    PWSTR raw = nullptr;
    const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
    std::optional<std::filesystem::path> folder;
    if (SUCCEEDED(result) && raw != nullptr) folder = std::filesystem::path(raw);
    CoTaskMemFree(raw);
    return folder;
}

}  // namespace

std::optional<std::filesystem::path> config_folder() {
    // Only counted as known when the system reports both application-data folders.
    auto roaming = known_folder(FOLDERID_RoamingAppData);
    if (!roaming || !known_folder(FOLDERID_LocalAppData)) return std::nullopt;
    return *roaming / "varnolta" / "varnolink" / "config";
}

}  // namespace varnolink
