/*
 * Finds, reads and saves the client's config.toml. Reading gives a Config in each case: when the
 * file cannot be used the defaults take its place, and ConfigFileState records why. Saving, in
 * contrast, reports failures to the caller.
 */
#include "main/config.hpp"

#include <system_error>

#include "main/config_file.hpp"
#include "main/config_toml.hpp"
#include "main/platform_dirs.hpp"
#include "main/private_file.hpp"

namespace varnolink {

Config Config::defaults() {
    return Config{.server_addr = std::string(VARNOLINK_DEFAULT_RELAY_HOST) + ":8640",
                  .auth_token = std::nullopt,
                  .inspector_port = 4040};
}

std::optional<std::filesystem::path> config_file_path() {
    auto folder = config_folder();
    if (!folder) return std::nullopt;
    return *folder / "config.toml";
}

LoadedConfig read_config_file(const std::filesystem::path& path) {
    auto content = read_regular_file(path, max_config_file_bytes);
    if (!content) {
        const std::error_code error = content.error();
        // not_a_directory means that a parent in the path is a file, so the config file itself
        // cannot exist.
        if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
            return {Config::defaults(), ConfigFileState::Missing};
        }
        if (error == std::errc::is_a_directory)
            return {Config::defaults(), ConfigFileState::Folder};
        return {Config::defaults(), ConfigFileState::Unusable};
    }
    // The TOML reader also refuses text that is not UTF-8.
    auto config = config_from_toml(*content);
    if (!config) return {Config::defaults(), ConfigFileState::Unusable};
    return {std::move(*config), ConfigFileState::Usable};
}

std::filesystem::path config_write_target(const std::filesystem::path& path) {
    return write_target(path);
}

// Drops the file state; a caller that must tell a missing file from an unusable one needs
// read_config_file.
Config load_config() {
    const auto path = config_file_path();
    if (!path) return Config::defaults();
    return read_config_file(*path).config;
}

CommandResult<> save_config(const Config& config) {
    const auto path = config_file_path();
    if (!path) return Error("Could not determine config directory");
    // From here on the resolved target is used, for the folder as well as the file, so both belong
    // to the same place.
    const std::filesystem::path target = config_write_target(*path);

    std::error_code error;
    // The folder must exist before the file is written; an existing one is no error.
    std::filesystem::create_directories(target.parent_path(), error);
    if (error) return Error(error.message());

    auto written = replace_file_privately(target, config_to_toml(config));
    if (!written) return Error(written.error().message());
    return Ok{};
}

}  // namespace varnolink
