"""The installed zsh completion, in a real interactive zsh: its folder goes on
$fpath like a vendor-completions folder, compinit finds the function by its
#compdef line, and TAB is pressed on a pseudo-terminal (zsh_complete.zsh)."""

from pathlib import Path

import pytest

from completion_cases import CASES, command_names, subcommand_option_cases, top_level_flags
from package_helpers import expected_options, need, run

DRIVER = Path(__file__).with_name("zsh_complete.zsh")


def parse(output):
    """line -> (matches, descriptions) from the driver's output."""
    results, current = {}, None
    for entry in output.splitlines():
        kind, _, text = entry.partition("\t")
        if kind == "line":
            current = results.setdefault(text, (set(), []))
        elif kind == "match":
            current[0].add(text)
        elif kind == "description":
            current[1].append(text.strip())
    return results


@pytest.fixture(scope="module")
def zsh_complete(root, grammar, tmp_path_factory):
    """Completes command lines in one zsh session: starting zsh and its
    completion system once keeps the suite quick. Lines the tests will ask for
    are completed up front; any other line gets a session of its own."""
    need("zsh")
    folder = root / "usr/share/zsh/vendor-completions"
    home = tmp_path_factory.mktemp("zsh-home")
    env = {"HOME": str(home), "PATH": f"{root}/usr/bin:/usr/bin:/bin", "LANG": "C.UTF-8",
           "TERM": "dumb"}

    def complete_lines(lines):
        done = run(["zsh", "-f", str(DRIVER), str(folder), *lines], env=env)
        assert done.returncode == 0, done.stderr
        results = parse(done.stdout)
        assert set(results) == set(lines), done.stdout
        return results

    lines = [" ".join(words) for _, words, _ in CASES]
    lines += [" ".join(words) for words, _ in subcommand_option_cases(grammar)]
    lines += [" ".join(words) for words in EXTRA_LINES]
    cache = complete_lines(list(dict.fromkeys(lines)))

    def offered(words):
        line = " ".join(words)
        if line not in cache:
            cache.update(complete_lines([line]))
        return cache[line]

    return offered


EXTRA_LINES = [
    ["varnolink", "-"],
    ["varnolink", ""],
    ["varnolink", "http", "--subdomain=app", "3000", "--"],
]


@pytest.mark.parametrize("words, expected", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_completes(zsh_complete, grammar, words, expected):
    matches, _ = zsh_complete(words)
    assert matches == expected(grammar)


def test_top_level_flags(zsh_complete, grammar):
    matches, _ = zsh_complete(["varnolink", "-"])
    assert matches == top_level_flags(grammar)


def test_every_subcommand_offers_every_option(zsh_complete, grammar):
    for words, expected in subcommand_option_cases(grammar):
        matches, _ = zsh_complete(words)
        assert matches == expected, " ".join(words)


def test_descriptions_are_the_help_texts(zsh_complete, grammar):
    # Help texts hold colons, parentheses and backticks: none may be cut or mangled.
    _, descriptions = zsh_complete(["varnolink", ""])
    for command in grammar["commands"]:
        assert any(d.endswith(f"-- {command['help']}") for d in descriptions), command["name"]
    for command in grammar["commands"]:
        _, descriptions = zsh_complete(["varnolink", command["name"], "-"])
        for argument in command["arguments"]:
            if not argument["positional"]:
                assert any(d.endswith(f"-- {argument['help']}") for d in descriptions), \
                    argument["forms"]


def test_joined_value_counts_as_given(zsh_complete, grammar):
    matches, _ = zsh_complete(["varnolink", "http", "--subdomain=app", "3000", "--"])
    assert matches == expected_options(grammar, "http", "--", used=["--subdomain"])


def test_help_offers_subcommands_once(zsh_complete, grammar):
    matches, _ = zsh_complete(["varnolink", "help", ""])
    assert matches == command_names(grammar)
