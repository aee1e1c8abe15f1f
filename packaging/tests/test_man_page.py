"""The installed manual page varnolink(1): well-formed for groff and for the
whatis database, covering every subcommand and option of the grammar, and
stating the configuration file, environment, exit statuses and web inspector
as the installed program behaves."""

import re

import pytest

from package_helpers import need, run


@pytest.fixture(scope="module")
def page(root):
    return root / "usr/share/man/man1/varnolink.1"


@pytest.fixture(scope="module")
def text(page):
    """The page as a reader sees it, on lines long enough that nothing is
    hyphenated or wrapped."""
    need("groff")
    done = run(["groff", "-man", "-Tutf8", "-rLL=400n", "-P-cbou", str(page)],
               env={"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"})
    assert done.returncode == 0, done.stderr
    return done.stdout


def sections(text):
    """Section name -> body, from the unindented headings of the rendered page."""
    found, name = {}, None
    for line in text.splitlines():
        if re.fullmatch(r"[A-Z][A-Z ]+", line):
            name = line
            found[name] = []
        elif name is not None:
            found[name].append(line.strip())
    return {key: "\n".join(lines) for key, lines in found.items()}


def status_lines(binary, env):
    done = run([str(binary), "status"], env=env)
    assert done.returncode == 0, done.stderr
    fields = {}
    for line in done.stdout.splitlines():
        label, colon, value = line.strip().partition(":")
        if colon:
            fields[label] = value.strip()
    return fields


@pytest.mark.parametrize("device", ["ps", "utf8", "ascii"])
def test_groff_finds_nothing_to_warn_about(page, device):
    need("groff")
    done = run(["groff", "-ww", "-z", "-man", f"-T{device}", str(page)])
    assert (done.returncode, done.stderr) == (0, "")


def test_whatis_can_read_the_name_section(page):
    need("lexgrog")
    done = run(["lexgrog", str(page)])
    assert done.returncode == 0, done.stdout + done.stderr
    assert re.search(r': "varnolink - .+"$', done.stdout, re.M), done.stdout


def test_has_the_usual_sections(text):
    expected = ["NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS", "WEB INSPECTOR",
                "CONFIGURATION FILE", "ENVIRONMENT", "EXIT STATUS", "FILES", "EXAMPLES"]
    assert [name for name in sections(text) if name in expected] == expected


def test_documents_every_subcommand_and_option(text, grammar):
    body = sections(text)
    assert f"varnolink {grammar['version']}" in text
    for command in grammar["commands"]:
        assert re.search(rf"^varnolink {command['name']}\b", body["SYNOPSIS"], re.M), command["name"]
        assert command["help"] in body["COMMANDS"], command["name"]
    commands = body["COMMANDS"]
    for command in grammar["commands"]:
        # Each command's own subsection, up to the next one.
        own = re.search(rf"^varnolink {command['name']}\b.*?(?=^varnolink |\Z)", commands,
                        re.M | re.S).group(0)
        for argument in command["arguments"]:
            assert argument["help"] in own, (command["name"], argument["value_name"])
            assert argument["value_name"] in own
            for form in argument["forms"]:
                assert re.search(rf"(^|[\s,]){re.escape(form)}\b", own), (command["name"], form)
        assert re.search(r"^-h, --help$", own, re.M), command["name"]
    for flag in grammar["flags"]:
        assert re.search(rf"^-{flag['short']}, --{flag['long']}$", body["OPTIONS"], re.M)
        assert flag["help"] in body["OPTIONS"]


def test_documents_no_option_the_program_lacks(text, grammar):
    known = {"--help", "--version"}
    for command in grammar["commands"]:
        for argument in command["arguments"]:
            known |= {f for f in argument["forms"] if f.startswith("--")}
    assert set(re.findall(r"(?<![\w-])--[a-z][a-z-]*", text)) <= known


def test_exit_statuses(text):
    body = sections(text)["EXIT STATUS"]
    assert re.findall(r"^([0-9])\s", body, re.M) == ["0", "1", "2"]
    assert "rejected" in body and "error" in body


def test_colour_switches(text):
    body = sections(text)["ENVIRONMENT"]
    for name in ["CLICOLOR_FORCE", "NO_COLOR", "CLICOLOR"]:
        assert re.search(rf"^{name}$", body, re.M), name


def test_configuration_file_location_matches_the_program(text, root, clean_env, tmp_path):
    """The paths stated for Linux are where the installed program looks."""
    body = sections(text)["CONFIGURATION FILE"]
    binary = root / "usr/bin/varnolink"
    home = clean_env["HOME"]
    default = status_lines(binary, clean_env)
    assert default["Config File"].startswith(home)
    assert "~" + default["Config File"][len(home):] in body

    xdg = tmp_path / "xdg"
    with_xdg = status_lines(binary, dict(clean_env, XDG_CONFIG_HOME=str(xdg)))
    assert "$XDG_CONFIG_HOME" + with_xdg["Config File"][len(str(xdg)):] in body

    for platform in ["macOS", "Windows"]:
        assert re.search(rf"^{platform}\b.*config\.toml", body, re.M | re.S), platform
    # The defaults the page states are the program's own.
    assert default["Relay Server"] in body
    for key in ["server_addr", "auth_token", "inspector_port"]:
        assert re.search(rf"^{key}$", body, re.M), key


def test_web_inspector(text, root, clean_env):
    body = sections(text)["WEB INSPECTOR"]
    port = status_lines(root / "usr/bin/varnolink", clean_env)["Inspector Port"]
    assert f"127.0.0.1:{port}" in body
    assert "--inspect-port" in body
    for word in ["lists", "headers", "bodies", "Replay", "/api/requests", "/api/replay/",
                 "/api/tunnel", "/api/metrics", "/api/har", "/api/send",
                 f"curl -s 127.0.0.1:{port}/api/tunnel | jq -r .public_url"]:
        assert word in body, word
