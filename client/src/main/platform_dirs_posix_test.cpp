/*
 * Checks which environment variable decides the configuration file's path on systems that follow
 * XDG. Each case sets both variables through scoped guards, asks for the path and lets the guards
 * restore the old values. The environment belongs to the whole process, so cases must not run in
 * parallel.
 */
#include "main/platform_dirs.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "main/config.hpp"

namespace varnolink {
namespace {

// Sets (or unsets) an environment variable for one scope.
class ScopedEnv {
public:
    // The old value is copied before the change, since setenv may invalidate the pointer getenv
    // returned. The name is kept as a pointer only and must outlive the object.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        set(value);
    }
    // A copy would restore the variable a second time, at the end of its own scope.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() { set(old_ ? old_->c_str() : nullptr); }

private:
    void set(const char* value) {
        if (value != nullptr) {
            ::setenv(name_, value, 1);
        } else {
            ::unsetenv(name_);
        }
    }

    const char* name_;
    std::optional<std::string> old_;
};

struct PathCase {
    std::string name;
    const char* xdg_config_home;
    const char* home;
    std::optional<std::filesystem::path> expected;
};

TEST(ConfigFilePath, FollowsXdgThenHome) {
    const std::vector<PathCase> cases = {
        {"XDG_CONFIG_HOME wins", "/xdg", "/home/u", "/xdg/varnolink/config.toml"},
        {"XDG_CONFIG_HOME without HOME", "/xdg", nullptr, "/xdg/varnolink/config.toml"},
        {"HOME when XDG_CONFIG_HOME is unset", nullptr, "/home/u",
         "/home/u/.config/varnolink/config.toml"},
        {"HOME when XDG_CONFIG_HOME is empty", "", "/home/u",
         "/home/u/.config/varnolink/config.toml"},
        {"a relative XDG_CONFIG_HOME is ignored", "rel/dir", "/home/u",
         "/home/u/.config/varnolink/config.toml"},
        {"neither", nullptr, nullptr, std::nullopt},
        {"empty HOME counts as none", nullptr, "", std::nullopt},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both guards end with the iteration, so no case sees the values of the one before.
        const ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg_config_home);
        const ScopedEnv home("HOME", c.home);
        EXPECT_EQ(config_file_path(), c.expected);
    }
}

}  // namespace
}  // namespace varnolink
