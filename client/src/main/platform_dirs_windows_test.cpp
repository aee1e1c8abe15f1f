#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include "main/config.hpp"
#include "main/platform_dirs.hpp"

namespace varnolink {
namespace {

TEST(ConfigFilePath, LivesInTheRoamingApplicationData) {
    PWSTR roaming = nullptr;
    ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &roaming)));
    const std::filesystem::path expected =
        std::filesystem::path(roaming) / L"varnolta" / L"varnolink" / L"config" / L"config.toml";
    CoTaskMemFree(roaming);
    // Not HOME or XDG_CONFIG_HOME, even when they are set.
    _putenv_s("XDG_CONFIG_HOME", "C:\\xdg");
    EXPECT_EQ(config_file_path(), expected);
    _putenv_s("XDG_CONFIG_HOME", "");
}

}  // namespace
}  // namespace varnolink
