"""The installed bash completion, through bash-completion's own loader: it must
find the script in the package's share folder by the command's name, and the
function it registers must offer what the grammar allows."""

import os

import pytest

from completion_cases import CASES, command_names, subcommand_option_cases, top_level_flags
from package_helpers import expected_options, need, run

LOADER = "/usr/share/bash-completion/bash_completion"

# Loads the completion the way an interactive shell does on the first TAB
# (bash-completion's dynamic loader, searching $XDG_DATA_DIRS), then calls the
# registered function as readline would, the cursor at the end of the last word.
# Exit 91 or 92: the loader found no completion for varnolink.
HARNESS = r"""
source "$LOADER" || exit 90
_completion_loader varnolink
spec=$(complete -p varnolink 2>/dev/null) || exit 91
[[ $spec =~ -F\ ([^ ]+) ]] || exit 92
COMP_WORDS=("$@")
COMP_CWORD=$(($# - 1))
COMP_LINE="$*"
COMP_POINT=${#COMP_LINE}
COMPREPLY=()
"${BASH_REMATCH[1]}" varnolink "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
"""


@pytest.fixture
def complete(root, clean_env, tmp_path):
    need("bash")
    if not os.path.exists(LOADER):
        pytest.skip("bash-completion is not installed (tools/setup.sh installs it)")
    env = dict(clean_env, LOADER=LOADER, XDG_DATA_DIRS=f"{root}/usr/share",
               BASH_COMPLETION_USER_DIR=str(tmp_path / "none"))

    def offered(words):
        done = run(["bash", "--norc", "--noprofile", "-c", HARNESS, "bash", *words], env=env)
        assert done.returncode == 0, f"harness exit {done.returncode}: {done.stderr}"
        return {line for line in done.stdout.splitlines() if line}

    return offered


@pytest.mark.parametrize("words, expected", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_completes(complete, grammar, words, expected):
    assert complete(words) == expected(grammar)


def test_top_level_offers_every_subcommand_and_flag(complete, grammar):
    assert complete(["varnolink", ""]) == command_names(grammar) | top_level_flags(grammar)


def test_every_subcommand_offers_every_option(complete, grammar):
    for words, expected in subcommand_option_cases(grammar):
        assert complete(words) == expected, " ".join(words)


@pytest.mark.parametrize("words, used", [
    # With '=' in COMP_WORDBREAKS (the default) bash splits --server=x into three words.
    (["varnolink", "http", "--server", "=", "relay.example", "3000", "--"], "--server"),
    # Joined forms that bash leaves whole.
    (["varnolink", "http", "-sapp", "3000", "--"], "-s"),
    (["varnolink", "http", "--subdomain=app", "3000", "--"], "--subdomain"),
], ids=["split_at_equals", "short_joined", "long_joined"])
def test_joined_values_count_as_given(complete, grammar, words, used):
    assert complete(words) == expected_options(grammar, "http", "--", used=[used])


@pytest.mark.parametrize("words", [
    ["varnolink", "http", "3000", "--server", "=", ""],
    ["varnolink", "http", "3000", "--server", "=", "rel"],
    ["varnolink", "http", "3000", "-s", ""],
], ids=["after_equals", "value_prefix", "after_short"])
def test_values_after_an_option_get_nothing(complete, words):
    assert complete(words) == set()


def test_after_double_dash_only_values_follow(complete, grammar):
    assert complete(["varnolink", "help", "--", ""]) == command_names(grammar)
    assert complete(["varnolink", "http", "--", "-"]) == set()
