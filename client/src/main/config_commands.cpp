/*
 * Carries out the commands that store an auth token and show the settings, and builds the text
 * they print. Storing a token reads the current configuration, replaces the token in it and saves
 * the whole again; an unusable file is copied aside first. The format functions return plain
 * strings and take the colour choice as an argument, so their output can be checked without a
 * console.
 */
#include "main/config_commands.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "main/config_file.hpp"
#include "main/private_file.hpp"
#include "main/token_mask.hpp"
#include "support/console_style.hpp"
#include "support/path_text.hpp"
#include "support/platform_console.hpp"

namespace varnolink {
namespace {

void write_out(std::FILE* stream, const std::string& text) {
    write_console(stream, text);
}

// Keeps the content of an unusable configuration file beside it, as
// "<file>.bak-<UTC time>", before a save replaces it.
CommandResult<std::filesystem::path> keep_unusable_file(const std::filesystem::path& file) {
    // The stamp counts whole seconds, so a second copy made within the same second wants a name
    // already taken. The loop then goes on with "-1", "-2" and so on, up to "-99".
    const std::string stamp = fmt::format("{:%Y%m%dT%H%M%SZ}", fmt::gmtime(std::time(nullptr)));
    const std::string base = fmt::format("{}.bak-{}", path_to_utf8(file), stamp);
    std::error_code error;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path copy =
            path_from_utf8(attempt == 0 ? base : fmt::format("{}-{}", base, attempt));
        auto kept = keep_copy(file, copy);
        if (kept) return copy;
        error = kept.error();
        // Only a taken name is worth another attempt. When all 100 names are taken, the last
        // file_exists error is the one reported below.
        if (error != std::errc::file_exists) break;
    }
    return Error(fmt::format("Could not keep a copy of the unusable configuration file {}: {}",
                             path_to_utf8(file), error.message()));
}

}  // namespace

std::string format_status(const Config& config, const std::optional<std::filesystem::path>& path,
                          bool color) {
    const std::string token =
        config.auth_token ? mask_token(*config.auth_token) : std::string("None (Public mode)");
    std::string out = fmt::format(
        "\n{}\n"
        "  Relay Server:   {}\n"
        "  Auth Token:     {}\n"
        "  Inspector Port: {}\n",
        styled(color, "=== Varnolta Tunnel Configuration ===", {Sgr::BrightCyan}),
        styled(color, config.server_addr, {Sgr::BrightWhite}),
        styled(color, token, {Sgr::BrightYellow}), config.inspector_port);
    if (path)
        fmt::format_to(std::back_inserter(out), "  Config File:    {}\n", path_to_utf8(*path));
    out += "\n";
    return out;
}

std::string format_token_saved(const std::filesystem::path& path, bool color) {
    return fmt::format(
        "\n{} Auth token saved successfully to: {}\n"
        "  You can now start tunnels without passing --auth!\n\n",
        styled(color, "\u2713", {Sgr::Bold, Sgr::BrightGreen}), path_to_utf8(path));
}

CommandResult<> save_auth_token(const std::string& token) {
    const auto path = config_file_path();
    LoadedConfig loaded =
        path ? read_config_file(*path) : LoadedConfig{Config::defaults(), ConfigFileState::Missing};
    // The address and port stay as read. Unless the state is Usable they are the defaults, which
    // the save then writes with the new token.
    loaded.config.auth_token = token;

    // The old content is no configuration, but it may still matter to its owner.
    std::optional<std::filesystem::path> kept;
    if (loaded.state == ConfigFileState::Unusable) {
        // A link is resolved first, so the copy lies beside the file the save replaces, not beside
        // the link. If copying fails, the function returns before anything is overwritten.
        auto copy = keep_unusable_file(config_write_target(*path));
        if (!copy) return std::move(copy).error();
        kept = std::move(*copy);
    }

    auto saved = save_config(loaded.config);
    if (!saved) {
        // Nothing was replaced, so the copy is not needed.
        if (kept) {
            // A failed removal is ignored, so that the caller gets the error of the save itself.
            std::error_code ignored;
            std::filesystem::remove(*kept, ignored);
        }
        return saved;
    }
    if (kept) {
        write_out(stderr, fmt::format("Note: the previous configuration file could not be used; "
                                      "its content was kept in {}\n",
                                      path_to_utf8(*kept)));
    }
    write_out(stdout, format_token_saved(*path, color_enabled()));
    return Ok{};
}

CommandResult<> show_status(const Config& config) {
    write_out(stdout, format_status(config, config_file_path(), color_enabled()));
    return Ok{};
}

}  // namespace varnolink
