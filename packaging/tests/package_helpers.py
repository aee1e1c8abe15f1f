"""Helpers shared by the packaging tests: running tools, reading the grammar
dump, the build's target, and skipping when an optional shell is missing."""

import json
import os
import shutil
import subprocess
from pathlib import Path

import pytest

BUILD_DIR = Path(os.environ.get("VARNOLINK_BUILD_DIR", "build")).resolve()
GENERATED = BUILD_DIR / "packaging" / "generated"
# The package's architecture, the multiarch folder of its libraries ("aarch64-linux-gnu")
# and the emulator that runs its programs here (empty for a native build).
TARGET = json.loads((BUILD_DIR / "packaging" / "package_target.json").read_text())


def run(args, **kwargs):
    # The timeout only guards against a hang; nothing here depends on speed.
    kwargs.setdefault("timeout", 300)
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


def run_program(args, **kwargs):
    """Runs one of the build's programs, through the emulator for a cross build."""
    return run([*TARGET["emulator"], *args], **kwargs)


def need(program):
    if shutil.which(program) is None:
        pytest.skip(f"{program} is not installed (tools/setup.sh installs it)")


def runnable_commands(grammar):
    return [c for c in grammar["commands"] if not c["builtin_help"]]


def option_forms(command):
    """Every word that names an option of the command, the help flags included."""
    forms = {f"-{f['short']}" for f in command["flags"]} | {f"--{f['long']}" for f in command["flags"]}
    for argument in command["arguments"]:
        forms |= set(argument["forms"])
    return forms


def sample_line(command):
    """Words of a valid command line for the command, its positionals filled."""
    values = {"port": "3000", "text": "value"}
    words = ["varnolink", command["name"]]
    for argument in command["arguments"]:
        if argument["positional"] and argument["required"]:
            words.append(values[argument["kind"]])
    return words


def command_named(grammar, name):
    return next(c for c in grammar["commands"] if c["name"] == name)


def expected_options(grammar, name, prefix="", used=()):
    """The option words a completion should offer for the command: those that
    start with the prefix, less every form of an option already given."""
    command = command_named(grammar, name)
    taken = set()
    for argument in command["arguments"]:
        if set(argument["forms"]) & set(used):
            taken |= set(argument["forms"])
    return {form for form in option_forms(command) - taken if form.startswith(prefix)}
