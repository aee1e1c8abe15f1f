"""The grammar dump that the other tests compare against must be the
grammar of the installed program: every subcommand and option in it is one
the program's parser knows, by the same name and value name."""

import pytest

from package_helpers import run, runnable_commands, sample_line


@pytest.fixture
def varnolink(root, clean_env):
    def call(*args):
        return run([str(root / "usr/bin/varnolink"), *args], env=clean_env)
    return call


def test_version_and_name(varnolink, grammar):
    done = varnolink("--version")
    assert done.stdout == f"{grammar['name']} {grammar['version']}\n"


def test_subcommands_are_the_programs(varnolink, grammar):
    listing = varnolink("--help").stdout
    for command in grammar["commands"]:
        assert f"  {command['name']}" in listing and command["help"] in listing, command["name"]
    assert varnolink("no-such-command").returncode == 2


def test_every_option_is_known_to_the_parser(varnolink, grammar):
    """An option given without its value is rejected for exactly that reason,
    naming the option and its value name, never as unknown."""
    for command in runnable_commands(grammar):
        for argument in command["arguments"]:
            for form in argument["forms"]:
                done = varnolink(*sample_line(command)[1:], form)
                assert done.returncode == 2, (command["name"], form)
                assert (f"a value is required for '--{argument['long']} <{argument['value_name']}>'"
                        in done.stderr), done.stderr


def test_an_unknown_option_is_rejected(varnolink, grammar):
    # The check above would pass for any word if the parser accepted everything.
    done = varnolink(*sample_line(grammar["commands"][0])[1:], "--no-such-option")
    assert done.returncode == 2
    assert "unexpected argument '--no-such-option'" in done.stderr
