"""Command lines and what completing their last word must offer, shared by the
bash, zsh and fish tests. Each case is (words, expected) where the last word is
the one being completed and expected is a function of the grammar dump, so the
cases follow the grammar instead of repeating it."""

from package_helpers import expected_options


def command_names(grammar):
    return {c["name"] for c in grammar["commands"]}


CASES = [
    ("subcommand_prefix", ["varnolink", "ht"], lambda g: {"http"}),
    ("other_subcommand_prefix", ["varnolink", "t"], lambda g: {"tcp"}),
    ("option_prefix", ["varnolink", "http", "3000", "--in"], lambda g: {"--inspect-port"}),
    ("all_http_long_options", ["varnolink", "http", "3000", "--"],
     lambda g: expected_options(g, "http", "--")),
    ("tcp_has_only_its_own_options", ["varnolink", "tcp", "5432", "--"],
     lambda g: expected_options(g, "tcp", "--")),
    ("status_has_only_help", ["varnolink", "status", "-"],
     lambda g: expected_options(g, "status", "-")),
    # Each option may be given once: a given one is not offered again,
    # in none of its forms.
    ("short_form_used", ["varnolink", "http", "-s", "app", "3000", "--"],
     lambda g: expected_options(g, "http", "--", used=["-s"])),
    ("alias_used", ["varnolink", "http", "--custom-domain", "a.example", "3000", "--"],
     lambda g: expected_options(g, "http", "--", used=["--custom-domain"])),
    ("help_names_a_subcommand", ["varnolink", "help", ""], command_names),
    ("help_names_by_prefix", ["varnolink", "help", "st"], lambda g: {"status"}),
    # Values are ports, names and tokens: nothing to offer, no file names.
    ("option_value", ["varnolink", "http", "3000", "--server", ""], lambda g: set()),
    ("port_value", ["varnolink", "http", "3000", "--inspect-port", ""], lambda g: set()),
    ("token_value", ["varnolink", "authtoken", ""], lambda g: set()),
]


def subcommand_option_cases(grammar):
    """`varnolink NAME -` for every subcommand: every form of every option."""
    return [(["varnolink", c["name"], "-"], expected_options(grammar, c["name"], "-"))
            for c in grammar["commands"]]


def top_level_flags(grammar):
    return {f"-{f['short']}" for f in grammar["flags"]} | {f"--{f['long']}" for f in grammar["flags"]}
