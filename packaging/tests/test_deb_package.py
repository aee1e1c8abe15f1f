"""The Debian package as dpkg and apt see it: its name, control fields,
dependencies computed from what the binaries link, its file layout, the
installed program (under the emulator for a cross build), and the systemd user
units it ships."""

import configparser
import re
from pathlib import Path

import pytest

from package_helpers import TARGET, run, run_program

SOURCE_DIR = Path(__file__).resolve().parents[2]

# Every file the package installs (paths under the root) and whether it is a program.
LAYOUT = {
    "usr/bin/varnolink": True,
    "usr/libexec/varnolink/devrelay": True,
    "usr/share/doc/varnolink/LICENSE": False,
    "usr/share/doc/varnolink/README.md": False,
    "usr/share/bash-completion/completions/varnolink": False,
    "usr/share/zsh/vendor-completions/_varnolink": False,
    "usr/share/fish/vendor_completions.d/varnolink.fish": False,
    "usr/share/man/man1/varnolink.1": False,
    "usr/lib/systemd/user/varnolink-http@.service": False,
    "usr/lib/systemd/user/varnolink-tcp@.service": False,
}
UNITS = {"http": "usr/lib/systemd/user/varnolink-http@.service",
         "tcp": "usr/lib/systemd/user/varnolink-tcp@.service"}


def architecture():
    """The architecture the package is built for: this machine's, or a cross build's target."""
    return TARGET["architecture"]


def owners(library):
    """Packages that ship the target architecture's copy of a shared library."""
    found = run(["dpkg-query", "--search", f"*/{TARGET['multiarch']}/{library}"])
    assert found.returncode == 0, f"no package ships {library} for {architecture()}"
    return {line.split(":")[0] for line in found.stdout.splitlines()}


@pytest.fixture(scope="module")
def fields(deb):
    done = run(["dpkg-deb", "--field", str(deb)])
    assert done.returncode == 0, done.stderr
    found, key = {}, None
    for line in done.stdout.splitlines():
        if line.startswith(" ") and key:
            found[key] += "\n" + line
        else:
            key, _, value = line.partition(":")
            found[key] = value.strip()
    return found


def depends_packages(depends):
    """Package names of a Depends field: "libc6 (>= 2.34), libfmt9 (>= 9.1.0)"."""
    names = set()
    for clause in filter(str.strip, depends.split(",")):
        for alternative in clause.split("|"):
            names.add(re.match(r"\s*([^\s(]+)", alternative).group(1))
    return names


def test_file_name(deb, grammar):
    assert deb.name == f"varnolink_{grammar['version']}_{architecture()}.deb"


def test_control_fields(fields, grammar):
    assert fields["Package"] == "varnolink"
    assert fields["Version"] == grammar["version"]
    assert fields["Architecture"] == architecture()
    assert fields["Section"] == "net"
    assert fields["Maintainer"]
    assert fields["Description"].startswith("fast, low-memory tunnel client")


def test_depends_names_the_package_of_every_linked_library(fields, root):
    """Each shared library the installed binaries need is provided by a
    package named in Depends, as dpkg-shlibdeps computes it."""
    depends = depends_packages(fields.get("Depends", ""))
    for program in ["usr/bin/varnolink", "usr/libexec/varnolink/devrelay"]:
        dynamic = run(["readelf", "--dynamic", "--wide", str(root / program)])
        assert dynamic.returncode == 0, dynamic.stderr
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic.stdout)
        assert needed, program
        for library in needed:
            packages = owners(library)
            assert packages & depends, f"{program} needs {library} from {packages}; Depends: {depends}"


# Libraries a program opens itself when a feature first needs them: not linked, so not seen
# by dpkg-shlibdeps, and declared in Depends by hand.
LOADED_ON_DEMAND = {"usr/bin/varnolink": ["libcurl.so.4"]}


@pytest.mark.parametrize("program, libraries", LOADED_ON_DEMAND.items())
def test_depends_names_the_package_of_every_library_loaded_on_demand(fields, root, program, libraries):
    depends = depends_packages(fields.get("Depends", ""))
    dynamic = run(["readelf", "--dynamic", "--wide", str(root / program)])
    assert dynamic.returncode == 0, dynamic.stderr
    for library in libraries:
        # Linking it would map it, and everything it needs, at every start.
        assert f"[{library}]" not in dynamic.stdout, f"{program} links {library}"
        packages = owners(library)
        assert packages & depends, f"{program} loads {library} from {packages}; Depends: {depends}"


def test_apt_can_install_it(deb):
    """apt resolves the package's dependencies on this system (a simulation: nothing changes)."""
    done = run(["apt-get", "--simulate", "--no-install-recommends", "install", f"./{deb.name}"],
               cwd=deb.parent, env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C"})
    assert done.returncode == 0, done.stdout + done.stderr
    # A machine that already has this very version installed has nothing to do. A cross
    # build's package is a foreign architecture's here ("varnolink:arm64"), resolved
    # against that architecture's multiarch libraries.
    assert re.search(r"^Inst varnolink(:\w+)? |^varnolink(:\w+)? is already the newest version",
                     done.stdout, re.M), done.stdout


def test_layout(root):
    files = {str(p.relative_to(root)) for p in root.rglob("*") if p.is_file()}
    assert files == set(LAYOUT)
    for path, program in LAYOUT.items():
        mode = (root / path).stat().st_mode
        assert bool(mode & 0o111) == program, path
        assert mode & 0o022 == 0, path


def test_documents_are_the_project_files(root):
    for name in ["LICENSE", "README.md"]:
        assert (root / "usr/share/doc/varnolink" / name).read_bytes() == (SOURCE_DIR / name).read_bytes()
    assert "MIT License" in (root / "usr/share/doc/varnolink/LICENSE").read_text()


@pytest.mark.parametrize("program", ["usr/bin/varnolink", "usr/libexec/varnolink/devrelay"])
def test_programs_are_stripped(root, program):
    sections = run(["readelf", "--section-headers", "--wide", str(root / program)])
    assert sections.returncode == 0, sections.stderr
    assert ".symtab" not in sections.stdout


def test_programs_are_built_for_the_package_architecture(root):
    machines = {"amd64": "Advanced Micro Devices X86-64", "arm64": "AArch64", "armhf": "ARM"}
    for program in ["usr/bin/varnolink", "usr/libexec/varnolink/devrelay"]:
        header = run(["readelf", "--file-header", str(root / program)])
        assert header.returncode == 0, header.stderr
        assert re.search(rf"Machine:\s+{machines[architecture()]}\n", header.stdout), header.stdout


def test_installed_version_is_the_package_version(root, fields, clean_env):
    done = run_program([str(root / "usr/bin/varnolink"), "--version"], env=clean_env)
    assert (done.returncode, done.stdout, done.stderr) == (0, f"varnolink {fields['Version']}\n", "")


def test_installed_program_shows_its_status(root, clean_env):
    done = run_program([str(root / "usr/bin/varnolink"), "status"], env=clean_env)
    assert (done.returncode, done.stderr) == (0, "")
    assert f"  Config File:    {clean_env['HOME']}/.config/varnolink/config.toml\n" in done.stdout


def test_installed_development_relay_runs(root, clean_env):
    done = run_program([str(root / "usr/libexec/varnolink/devrelay"), "--help"], env=clean_env)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip()


def test_systemd_accepts_the_user_units(root, tmp_path):
    """systemd's own checker loads both units as the user's service manager would:
    every setting known, the command executable, the manual page they name there."""
    runtime = tmp_path / "runtime"
    runtime.mkdir(mode=0o700)
    units = [str(root / path) for path in UNITS.values()]
    done = run(["systemd-analyze", "verify", "--user", *units],
               env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C", "XDG_RUNTIME_DIR": str(runtime),
                    "MANPATH": str(root / "usr/share/man")})
    # It reports what it ignores (an unknown key, a bad value) without failing.
    assert (done.returncode, done.stdout + done.stderr) == (0, "")


@pytest.mark.parametrize("kind", UNITS)
def test_user_unit_keeps_the_tunnel_of_its_port_up(root, kind):
    unit = configparser.ConfigParser(strict=False, interpolation=None, delimiters=("=",))
    unit.optionxform = str
    unit.read(root / UNITS[kind])
    service = unit["Service"]
    # The instance name is the local port, the rest comes from the user's configuration.
    assert service["ExecStart"] == f"/usr/bin/env varnolink {kind} %i"
    # The program ends with the relay connection; systemd brings it back, every time, soon.
    assert service["Restart"] == "always"
    assert 0 < float(service["RestartSec"].rstrip("s")) <= 10
    assert unit["Unit"]["StartLimitIntervalSec"] == "0"
    # Plain text into the journal.
    assert service["Environment"] == "NO_COLOR=1"
    assert service["UnsetEnvironment"] == "CLICOLOR_FORCE"
    assert (service["StandardOutput"], service["StandardError"]) == ("journal", "journal")
    assert unit["Install"]["WantedBy"] == "default.target"
