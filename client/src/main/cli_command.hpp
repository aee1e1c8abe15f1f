/*
 * Holds a parsed command line as plain data: the active alternative of one variant says which
 * subcommand was given. Optional fields stay empty for arguments that were left out, so whoever
 * reads them can tell that from a given value. Two commands are equal only if they hold the same
 * alternative with equal fields.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace varnolink {

// The parsed command line: exactly one subcommand with its arguments.
struct CliCommand {
    struct Http {
        std::uint16_t port = 0;
        std::optional<std::string> subdomain;
        std::optional<std::string> domain;
        std::optional<std::string> server;
        std::optional<std::string> auth;
        std::optional<std::uint16_t> inspect_port;
        friend bool operator==(const Http&, const Http&) = default;
    };
    struct Tcp {
        std::uint16_t port = 0;
        std::optional<std::uint16_t> remote_port;
        std::optional<std::string> server;
        std::optional<std::string> auth;
        friend bool operator==(const Tcp&, const Tcp&) = default;
    };
    struct Authtoken {
        std::string token;
        friend bool operator==(const Authtoken&, const Authtoken&) = default;
    };
    struct Status {
        friend bool operator==(const Status&, const Status&) = default;
    };

    // A default-constructed command holds Http with port 0, since that is the first alternative.
    std::variant<Http, Tcp, Authtoken, Status> value;
    friend bool operator==(const CliCommand&, const CliCommand&) = default;
};

struct Cli {
    CliCommand command;
};

}  // namespace varnolink
