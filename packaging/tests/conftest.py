"""Fixtures of the packaging tests: the grammar as the generator dumps it, the
Debian package built by cpack from the existing build tree, and that package
unpacked into a temporary root with dpkg.

The package is built once per session, into a folder of its own, from the
binaries already built: cpack only installs and packs.
"""

import json

import pytest

from package_helpers import BUILD_DIR, GENERATED, run


@pytest.fixture(scope="session")
def grammar():
    """The command-line grammar, dumped from the table the parser uses."""
    return json.loads((GENERATED / "grammar.json").read_text())


@pytest.fixture(scope="session")
def deb(tmp_path_factory):
    out = tmp_path_factory.mktemp("cpack")
    done = run(["cpack", "-G", "DEB", "-B", str(out), "--config", str(BUILD_DIR / "CPackConfig.cmake")],
               cwd=BUILD_DIR)
    assert done.returncode == 0, done.stdout + done.stderr
    packages = sorted(out.glob("*.deb"))
    assert len(packages) == 1, f"expected one package, found {packages}"
    return packages[0]


@pytest.fixture(scope="session")
def root(deb, tmp_path_factory):
    """The package's files unpacked under a temporary root, as dpkg would install them."""
    where = tmp_path_factory.mktemp("root")
    done = run(["dpkg", "-x", str(deb), str(where)])
    assert done.returncode == 0, done.stderr
    return where


@pytest.fixture
def clean_env(tmp_path, root):
    """An environment without the user's shell and program settings: HOME is
    empty, and PATH starts at the unpacked package's bin folder."""
    home = tmp_path / "home"
    home.mkdir()
    return {
        "HOME": str(home),
        "PATH": f"{root}/usr/bin:/usr/bin:/bin",
        "LANG": "C.UTF-8",
        "TERM": "dumb",
    }
