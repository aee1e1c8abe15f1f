#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "main/config.hpp"

namespace varnolink {

// `text` (valid UTF-8) as a TOML basic string: in double quotes, with the
// quote, the backslash and every control character escaped.
std::string toml_basic_string(std::string_view text);

// The file form of a configuration: server_addr, auth_token (left out when
// there is none) and inspector_port, one line each.
std::string config_to_toml(const Config& config);

// The configuration a file's text holds, or nothing when the text is not TOML
// or a key is missing or has the wrong type or range. Other keys are ignored.
std::optional<Config> config_from_toml(std::string_view text);

}  // namespace varnolink
