"""The installed fish completion, loaded by fish itself: with the package's
share folder on $XDG_DATA_DIRS, fish finds vendor_completions.d/varnolink.fish
when it first completes the command, and `complete -C` shows what TAB offers."""

import pytest

from completion_cases import CASES, subcommand_option_cases, top_level_flags
from package_helpers import need, run


@pytest.fixture
def fish_complete(root, clean_env, tmp_path):
    need("fish")
    env = dict(clean_env, XDG_DATA_DIRS=f"{root}/usr/share",
               XDG_CONFIG_HOME=str(tmp_path / "config"), XDG_DATA_HOME=str(tmp_path / "data"))

    def offered(words):
        line = " ".join(words)
        done = run(["fish", "-c", "complete -C $argv[1]", line], env=env)
        assert done.returncode == 0, done.stderr
        pairs = [entry.partition("\t") for entry in done.stdout.splitlines() if entry]
        return {word: description for word, _, description in pairs}

    return offered


@pytest.mark.parametrize("words, expected", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_completes(fish_complete, grammar, words, expected):
    assert set(fish_complete(words)) == expected(grammar)


def test_top_level_flags(fish_complete, grammar):
    assert set(fish_complete(["varnolink", "-"])) == top_level_flags(grammar)


def test_every_subcommand_offers_every_option(fish_complete, grammar):
    for words, expected in subcommand_option_cases(grammar):
        assert set(fish_complete(words)) == expected, " ".join(words)


def test_descriptions_are_the_help_texts(fish_complete, grammar):
    offered = fish_complete(["varnolink", ""])
    assert offered == {c["name"]: c["help"] for c in grammar["commands"]}
    for command in grammar["commands"]:
        offered = fish_complete(["varnolink", command["name"], "--"])
        for argument in command["arguments"]:
            for form in argument["forms"]:
                if form.startswith("--"):
                    assert offered[form] == argument["help"], form
