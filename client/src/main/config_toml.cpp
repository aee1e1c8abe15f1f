#include "main/config_toml.hpp"

#include <fmt/format.h>

#include "support/quoted_string.hpp"

// toml++ is compiled into this file. Its internal assertions are left out in every
// build, as in its release library: some of them (a table header holding NUL bytes,
// for one) fire on input the parser then rejects with an error anyway.
#define TOML_ASSERT(expr) static_cast<void>(0)
#include <toml++/toml.h>
#include <cstdint>

namespace varnolink {

std::string toml_basic_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    // TOML basic strings also refuse a raw DEL.
    append_quoted_string<QuotedStringStyle{.escape_delete = true, .upper_case_hex = true}>(out,
                                                                                           text);
    return out;
}

std::string config_to_toml(const Config& config) {
    std::string out = fmt::format("server_addr = {}\n", toml_basic_string(config.server_addr));
    if (config.auth_token) {
        fmt::format_to(std::back_inserter(out), "auth_token = {}\n",
                       toml_basic_string(*config.auth_token));
    }
    fmt::format_to(std::back_inserter(out), "inspector_port = {}\n", config.inspector_port);
    return out;
}

std::optional<Config> config_from_toml(std::string_view text) {
    toml::table table;
    try {
        table = toml::parse(text);
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }

    auto server_addr = table["server_addr"].value_exact<std::string>();
    // value_exact: a float such as 4040.0 is not a port.
    const auto port = table["inspector_port"].value_exact<std::int64_t>();
    if (!server_addr || !port || *port < 0 || *port > 65535) return std::nullopt;

    Config config;
    config.server_addr = std::move(*server_addr);
    config.inspector_port = static_cast<std::uint16_t>(*port);
    if (const toml::node* token = table.get("auth_token")) {
        auto value = token->value_exact<std::string>();
        if (!value) return std::nullopt;
        config.auth_token = std::move(*value);
    }
    return config;
}

}  // namespace varnolink
