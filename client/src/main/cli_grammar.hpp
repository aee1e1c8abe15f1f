#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "main/cli_command.hpp"

namespace varnolink {

// What an argument's word must be: a port (0 to 65535) or any text.
enum class ValueKind { Port, Text };

// A checked argument value.
using ArgValue = std::variant<std::uint16_t, std::string>;

// Ties an argument to the field of the command it fills.
struct FieldBinding {
    ValueKind kind = ValueKind::Text;
    void (*assign)(CliCommand& command, ArgValue value) = nullptr;
};

// One argument of a subcommand; positional when it has no long name. Every member has a
// default, so that a designated initializer names only the members it sets.
struct ArgSpec {
    char short_name = '\0';
    std::string_view long_name{};  // without the leading "--"
    std::string_view alias{};      // visible alias, without the leading "--"
    std::string_view value_name{};
    bool required = false;
    std::string_view help{};
    FieldBinding field{};

    bool positional() const { return long_name.empty(); }

    constexpr ArgSpec with_short(char name) const {
        ArgSpec copy = *this;
        copy.short_name = name;
        return copy;
    }
    constexpr ArgSpec with_alias(std::string_view name) const {
        ArgSpec copy = *this;
        copy.alias = name;
        return copy;
    }
    constexpr ArgSpec not_required() const {
        ArgSpec copy = *this;
        copy.required = false;
        return copy;
    }
};

// A required positional argument, filled from the next free word.
constexpr ArgSpec positional_arg(std::string_view value_name, std::string_view help,
                                 FieldBinding field) {
    return {.value_name = value_name, .required = true, .help = help, .field = field};
}

// An optional "--long_name VALUE" (or "--long_name=VALUE") argument.
constexpr ArgSpec option_arg(std::string_view long_name, std::string_view value_name,
                             std::string_view help, FieldBinding field) {
    return {.long_name = long_name, .value_name = value_name, .help = help, .field = field};
}

// One subcommand. The built-in `help` subcommand has no `make`.
struct CommandSpec {
    std::string_view name;
    std::string_view help;
    CliCommand (*make)() = nullptr;  // the command with every optional field unset
    std::span<const ArgSpec> args;

    bool is_builtin_help() const { return make == nullptr; }
};

// The whole command-line grammar; it drives both the parser and the help.
struct ProgramSpec {
    std::string_view name;
    std::string_view version;
    std::string_view about;
    std::span<const CommandSpec> commands;  // in help order, `help` last

    const CommandSpec* find(std::string_view command_name) const;
};

const ProgramSpec& program_grammar();

inline constexpr std::string_view help_flag_help = "Print help";
inline constexpr std::string_view version_flag_help = "Print version";

namespace detail {

template <class>
struct MemberPointer;
template <class Command, class Field>
struct MemberPointer<Field Command::*> {
    using command_type = Command;
    using field_type = Field;
};

template <class Field>
inline constexpr bool is_port_field_v =
    std::is_same_v<Field, std::uint16_t> || std::is_same_v<Field, std::optional<std::uint16_t>>;

template <auto Member>
void assign_member(CliCommand& command, ArgValue value) {
    using Traits = MemberPointer<decltype(Member)>;
    auto& field = std::get<typename Traits::command_type>(command.value).*Member;
    if constexpr (is_port_field_v<typename Traits::field_type>) {
        field = std::get<std::uint16_t>(value);
    } else {
        field = std::get<std::string>(std::move(value));
    }
}

}  // namespace detail

// The binding of a command field; its value kind follows from the field's type.
template <auto Member>
inline constexpr FieldBinding bind_to{
    detail::is_port_field_v<typename detail::MemberPointer<decltype(Member)>::field_type>
        ? ValueKind::Port
        : ValueKind::Text,
    &detail::assign_member<Member>};

}  // namespace varnolink
