#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "support/error.hpp"

namespace varnolink {

// The user's saved settings. Fields in the order the file writes them.
struct Config {
    std::string server_addr;
    std::optional<std::string> auth_token;
    std::uint16_t inspector_port = 4040;

    // The built-in settings, used as a whole when no usable file exists.
    static Config defaults();
    friend bool operator==(const Config&, const Config&) = default;
};

// Full path of config.toml, or nothing when the configuration folder cannot be
// determined. Creates nothing.
std::optional<std::filesystem::path> config_file_path();

// The saved configuration, or the defaults when the file is missing or unusable.
// Never fails and prints nothing.
Config load_config();

CommandResult<> save_config(const Config& config);
CommandResult<> save_auth_token(const std::string& token);
CommandResult<> show_status(const Config& config);

}  // namespace varnolink
