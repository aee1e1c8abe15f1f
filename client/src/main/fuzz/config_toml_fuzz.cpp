// The configuration reader on arbitrary file content, through the same
// function the loader applies to a file's bytes. It never crashes or throws,
// and whatever it accepts writes back to a file that reads as the same
// configuration (a token saved later must not change the other settings).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "main/config_toml.hpp"
#include "support/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varnolink;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto config = config_from_toml(text);
    if (!config) return 0;
    if (!is_valid_utf8(config->server_addr)) std::abort();
    if (config->auth_token && !is_valid_utf8(*config->auth_token)) std::abort();
    const auto again = config_from_toml(config_to_toml(*config));
    if (!again || again->server_addr != config->server_addr ||
        again->auth_token != config->auth_token ||
        again->inspector_port != config->inspector_port) {
        std::abort();
    }
    return 0;
}
