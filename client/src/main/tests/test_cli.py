"""End-to-end tests of the command line and the configuration file.

They run the real varnolink binary with its home folder (HOME, XDG_CONFIG_HOME, or
the application-data folder of the Windows build under Wine) inside the test's
temporary folder, so the user's own configuration is never touched. What differs
between the platforms is in the test kit's target module.
"""

import ctypes
import errno
import os
import re
import resource
import signal
import socket
import stat
import subprocess
import sys
import tomllib
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(os.environ.get("VARNOLINK_SOURCE_DIR")
                            or Path(__file__).resolve().parents[4]) / "tools" / "testkit"))
import target  # noqa: E402

BUILD_DIR = Path(os.environ.get("VARNOLINK_BUILD_DIR", "build"))
BIN = os.environ.get("VARNOLINK_BIN", str(BUILD_DIR / "client/src/main/varnolink"))

ANSI = re.compile(r"\x1b\[[0-9;]*m")
SUCCESS_TAIL = "  You can now start tunnels without passing --auth!\n\n"


def cmake_cache(name, fallback=""):
    cache = BUILD_DIR / "CMakeCache.txt"
    if cache.is_file():
        for line in cache.read_text().splitlines():
            if line.startswith(name + ":"):
                return line.split("=", 1)[1]
    return fallback


DEFAULT_SERVER = cmake_cache("VARNOLINK_DEFAULT_RELAY_HOST", "relay.varnolta.dev") + ":8640"
DEFAULTS = f'server_addr = "{DEFAULT_SERVER}"\ninspector_port = 4040\n'


def base_env(home, **extra):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    env.update(target.home_env(home))
    env.update({k: v for k, v in extra.items() if v is not None})
    return env


def run(args, env, preexec_fn=None):
    # The timeout only guards against a hang; nothing here depends on speed.
    return subprocess.run([BIN, *args], env=env, capture_output=True, timeout=60,
                          preexec_fn=preexec_fn)


def text(completed):
    return completed.stdout.decode(), completed.stderr.decode()


def status_lines(server, token, port, path):
    lines = ["", "=== Varnolta Tunnel Configuration ===", f"  Relay Server:   {server}",
             f"  Auth Token:     {token}", f"  Inspector Port: {port}"]
    if path is not None:
        lines.append(f"  Config File:    {target.shown(path)}")
    return "\n".join(lines) + "\n\n"


def listing(folder):
    return sorted(p.name for p in folder.iterdir())


@pytest.fixture
def home(tmp_path):
    # Not ASCII, so that every path the program builds, prints and opens carries it.
    folder = tmp_path / "J\u00fcrgen \u2713"
    folder.mkdir()
    return folder


@pytest.fixture
def env(home):
    return base_env(home)


@pytest.fixture
def config(home):
    return target.config_file(home)


def write_config(path, content):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(content if isinstance(content, bytes) else content.encode())


# --- exit statuses and the two output streams --------------------------------

@pytest.mark.parametrize("args,status,stdout_start,stderr_start", [
    ([], 2, "", "Fast, low-memory tunnel client"),
    (["--version"], 0, "varnolink 0.1.0\n", ""),
    (["-V"], 0, "varnolink 0.1.0\n", ""),
    (["--help"], 0, "Fast, low-memory tunnel client", ""),
    (["help"], 0, "Fast, low-memory tunnel client", ""),
    (["help", "http"], 0, "Expose a local HTTP server", ""),
    (["http", "--help"], 0, "Expose a local HTTP server", ""),
    (["http"], 2, "", "error: the following required arguments were not provided:\n  <PORT>\n"),
    (["http", "65536"], 2, "", "error: invalid value '65536' for '<PORT>'"),
    (["http", "-1"], 2, "", "error: invalid value '-1' for '<PORT>'"),
    (["http", "abc"], 2, "", "error: invalid value 'abc' for '<PORT>'"),
    (["http", "3000", "--inspect-port", "65536"], 2, "",
     "error: invalid value '65536' for '--inspect-port <INSPECT_PORT>'"),
    (["tcp", "5432", "--subdomain", "app"], 2, "", "error: unexpected argument '--subdomain'"),
    (["bogus"], 2, "", "error: unrecognized subcommand 'bogus'"),
    (["status"], 0, "\n=== Varnolta Tunnel Configuration ===\n", ""),
])
def test_exit_status_and_streams(env, args, status, stdout_start, stderr_start):
    completed = run(args, env)
    out, err = text(completed)
    assert completed.returncode == status
    assert out.startswith(stdout_start) and (stdout_start or out == "")
    assert err.startswith(stderr_start) and (stderr_start or err == "")


def test_parse_errors_end_with_usage_and_hint(env):
    out, err = text(run(["http", "3000", "--sever", "x"], env))
    assert out == ""
    assert err == ("error: unexpected argument '--sever' found\n\n"
                   "  tip: a similar argument exists: '--server'\n\n"
                   "Usage: varnolink http [OPTIONS] <PORT>\n\n"
                   "For more information, try '--help'.\n")


def test_a_failing_command_reports_error_with_status_one(env):
    # Nothing listens on this port: the tunnel command must end with an error.
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        closed_port = probe.getsockname()[1]
    completed = run(["tcp", "9", "--server", f"127.0.0.1:{closed_port}"], env)
    assert completed.returncode == 1
    # The session may explain first; the report of the command's error follows.
    assert re.search(r"(?m)^Error: .+\n", completed.stderr.decode())
    assert "Error: " not in completed.stdout.decode()


# --- help and rejected command lines leave the configuration alone -----------

class Inotify:
    """Records every open, read and change inside one folder (Linux inotify)."""

    IN_ACCESS, IN_MODIFY, IN_OPEN, IN_CREATE, IN_DELETE = 0x1, 0x2, 0x20, 0x100, 0x200

    def __init__(self, folder):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        assert self.fd >= 0
        mask = self.IN_ACCESS | self.IN_MODIFY | self.IN_OPEN | self.IN_CREATE | self.IN_DELETE
        assert self.libc.inotify_add_watch(self.fd, str(folder).encode(), mask) >= 0

    def events(self):
        # The kernel queues an event during the system call itself, so after the
        # process has ended every event it caused is already here.
        try:
            return len(os.read(self.fd, 65536))
        except BlockingIOError:
            return 0

    def close(self):
        os.close(self.fd)


@pytest.mark.parametrize("args", [
    ["--help"], ["-V"], ["help", "status"], ["status", "--help"], ["authtoken", "--help"],
    ["http", "70000"], ["authtoken"], ["nope"], [],
])
def test_help_and_rejections_never_open_the_config_file(env, config, args):
    write_config(config, "server_addr = \"x\"\ninspector_port = 1\n")
    before = config.read_bytes()
    watch = Inotify(config.parent)
    try:
        run(args, env)
        assert watch.events() == 0
        # The watch itself works: a command that reads the file is seen.
        run(["status"], env)
        assert watch.events() > 0
    finally:
        watch.close()
    assert config.read_bytes() == before
    assert listing(config.parent) == ["config.toml"]


# --- status ------------------------------------------------------------------

def test_status_without_a_file_shows_defaults_and_creates_nothing(env, home, config):
    before = sorted(home.rglob("*"))
    completed = run(["status"], env)
    assert completed.returncode == 0
    assert completed.stdout.decode() == status_lines(DEFAULT_SERVER, "None (Public mode)", 4040,
                                                     config)
    assert completed.stderr == b""
    assert sorted(home.rglob("*")) == before


def test_status_uses_the_configuration_root_of_the_environment(tmp_path, home):
    root = tmp_path / "xdg"
    root.mkdir()
    path = target.config_file_under(root)
    write_config(path, 'server_addr = "xdg.example:1"\ninspector_port = 7\n')
    out, _ = text(run(["status"], base_env(home, **target.config_root_env(root))))
    assert out == status_lines("xdg.example:1", "None (Public mode)", 7, path)


def test_status_without_home_leaves_out_the_path_line(tmp_path):
    completed = run(["status"], base_env(None))
    assert completed.returncode == 0
    assert completed.stdout.decode() == status_lines(DEFAULT_SERVER, "None (Public mode)", 4040,
                                                     None)


def test_status_never_shows_the_whole_token(env, config):
    token = "tok_9f8e7d6c5b4a39281706"
    write_config(config, f'server_addr = "r.example:1"\nauth_token = "{token}"\n'
                         'inspector_port = 4041\n')
    out, _ = text(run(["status"], env))
    assert token not in out
    assert out == status_lines("r.example:1", "tok_********", 4041, config)


@pytest.mark.parametrize("name,content", [
    ("extra keys and tables",
     '# comment\nserver_addr = "r.example:9"\ncolour = "always"\ninspector_port = 5000\n'
     'auth_token = "abcdefghijklmnop"\n[proxy]\nurl = "http://x"\n'),
    ("keys in another order", 'inspector_port = 5000\nauth_token = "abcdefghijklmnop"\n'
                              'server_addr = "r.example:9"\n'),
])
def test_status_reads_a_usable_file(env, config, name, content):
    write_config(config, content)
    out, _ = text(run(["status"], env))
    assert out == status_lines("r.example:9", "abcd********", 5000, config)


def test_file_without_token_loads_without_token(env, config):
    write_config(config, 'server_addr = "r.example:9"\ninspector_port = 5000\n')
    out, _ = text(run(["status"], env))
    assert out == status_lines("r.example:9", "None (Public mode)", 5000, config)


UNUSABLE = [
    ("port out of range", 'server_addr = "r:1"\nauth_token = "secret-token-1234"\n'
                          'inspector_port = 70000\n'),
    ("port as a string", 'server_addr = "r:1"\nauth_token = "secret-token-1234"\n'
                         'inspector_port = "4040"\n'),
    ("port as a float", 'server_addr = "r:1"\ninspector_port = 4040.0\n'),
    ("no server_addr", 'auth_token = "secret-token-1234"\ninspector_port = 4040\n'),
    ("no inspector_port", 'server_addr = "r:1"\nauth_token = "secret-token-1234"\n'),
    ("not TOML", 'server_addr = "r:1\nauth_token = "secret-token-1234"\n'),
    ("not UTF-8", b'server_addr = "r\xff:1"\nauth_token = "secret-token-1234"\n'
                  b'inspector_port = 4040\n'),
    ("larger than any configuration", 'server_addr = "r:1"\ninspector_port = 4040\n'
                                      + "#" * (2 * 1024 * 1024) + "\n"),
]


@pytest.mark.parametrize("name,content", UNUSABLE, ids=[u[0] for u in UNUSABLE])
def test_unusable_file_falls_back_to_all_defaults(env, config, name, content):
    write_config(config, content)
    before = config.read_bytes()
    completed = run(["status"], env)
    assert completed.returncode == 0
    assert completed.stderr == b""
    assert completed.stdout.decode() == status_lines(DEFAULT_SERVER, "None (Public mode)", 4040,
                                                     config)
    assert config.read_bytes() == before


def test_folder_or_fifo_at_the_path_falls_back_without_waiting(env, config):
    config.mkdir(parents=True)
    out, _ = text(run(["status"], env))
    assert out == status_lines(DEFAULT_SERVER, "None (Public mode)", 4040, config)
    if target.WINDOWS:
        pytest.skip(target.NO_FIFO)
    config.rmdir()
    os.mkfifo(config)
    # A plain read of a FIFO would wait for a writer forever.
    out, _ = text(run(["status"], env))
    assert out == status_lines(DEFAULT_SERVER, "None (Public mode)", 4040, config)


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads files whatever their permission bits")
def test_unreadable_file_falls_back_to_defaults(env, config):
    write_config(config, 'server_addr = "r:1"\ninspector_port = 1\n')
    config.chmod(0)
    out, _ = text(run(["status"], env))
    assert out == status_lines(DEFAULT_SERVER, "None (Public mode)", 4040, config)


@pytest.mark.parametrize("variables,coloured", [
    ({"CLICOLOR_FORCE": "1"}, True),
    ({"CLICOLOR_FORCE": "1", "NO_COLOR": "1"}, True),
    ({"CLICOLOR_FORCE": "0"}, False),
    ({"NO_COLOR": "1"}, False),
    ({"CLICOLOR": "1"}, False),
    ({}, False),
])
def test_status_colour_follows_the_environment(home, variables, coloured):
    out, _ = text(run(["status"], base_env(home, **variables)))
    if coloured:
        assert "\x1b[96m=== Varnolta Tunnel Configuration ===\x1b[0m\n" in out
        assert f"  Relay Server:   \x1b[97m{DEFAULT_SERVER}\x1b[0m\n" in out
        assert "  Auth Token:     \x1b[93mNone (Public mode)\x1b[0m\n" in out
        assert "  Inspector Port: 4040\n" in out
    else:
        assert "\x1b" not in out
    assert ANSI.sub("", out) == status_lines(
        DEFAULT_SERVER, "None (Public mode)", 4040, target.config_file(home))


# --- authtoken ---------------------------------------------------------------

def test_authtoken_creates_folders_and_a_private_file(env, config):
    completed = run(["authtoken", "my-token"], env)
    assert completed.returncode == 0
    assert completed.stderr == b""
    assert completed.stdout.decode() == (
        f"\n\u2713 Auth token saved successfully to: {target.shown(config)}\n" + SUCCESS_TAIL)
    assert config.read_text() == (f'server_addr = "{DEFAULT_SERVER}"\nauth_token = "my-token"\n'
                                  "inspector_port = 4040\n")
    assert listing(config.parent) == ["config.toml"]


@pytest.mark.skipif(target.WINDOWS, reason=target.NO_FILE_MODE)
def test_authtoken_writes_a_file_only_the_user_can_read(env, config):
    assert run(["authtoken", "my-token"], env).returncode == 0
    assert stat.S_IMODE(config.stat().st_mode) == 0o600


def test_authtoken_keeps_server_and_port_and_rewrites_the_file(env, config):
    write_config(config, '# mine\ninspector_port = 5000\nserver_addr = "r.example:9"\n'
                         'auth_token = "old"\nextra = 1\n')
    assert run(["authtoken", "new"], env).returncode == 0
    assert config.read_text() == ('server_addr = "r.example:9"\nauth_token = "new"\n'
                                  "inspector_port = 5000\n")


@pytest.mark.parametrize("token", [
    'quo"te\\back', "t\u00f6ken \U0001f511", "-dash", "", "tab\tand\u007fdel", "a'b\"\"\"c",
])
def test_authtoken_round_trips_any_text(env, config, token):
    args = ["authtoken", "--", token] if token.startswith("-") else ["authtoken", token]
    assert run(args, env).returncode == 0
    assert tomllib.loads(config.read_text())["auth_token"] == token
    # The program reads its own file back as usable.
    status = run(["status"], env).stdout.decode()
    assert "Auth Token:     None (Public mode)" not in status


def test_authtoken_colour_marks_the_check(home):
    out, _ = text(run(["authtoken", "t"], base_env(home, CLICOLOR_FORCE="1")))
    assert out.startswith("\n\x1b[1;92m\u2713\x1b[0m Auth token saved successfully to: ")


@pytest.mark.parametrize("name,content", UNUSABLE, ids=[u[0] for u in UNUSABLE])
def test_authtoken_keeps_an_unusable_file_beside_the_new_one(env, config, name, content):
    write_config(config, content)
    old = config.read_bytes()
    completed = run(["authtoken", "fresh"], env)
    assert completed.returncode == 0
    assert config.read_text() == (f'server_addr = "{DEFAULT_SERVER}"\nauth_token = "fresh"\n'
                                  "inspector_port = 4040\n")
    backups = [p for p in config.parent.iterdir() if p.name.startswith("config.toml.bak-")]
    assert len(backups) == 1
    assert backups[0].read_bytes() == old
    assert target.shown(backups[0]) in completed.stderr.decode()
    assert completed.stdout.decode().endswith(SUCCESS_TAIL)


def test_authtoken_on_a_usable_file_keeps_no_copy(env, config):
    write_config(config, 'server_addr = "r:1"\ninspector_port = 1\n')
    completed = run(["authtoken", "t"], env)
    assert completed.stderr == b""
    assert listing(config.parent) == ["config.toml"]


def test_authtoken_through_a_symlink_keeps_the_link(env, config, tmp_path):
    real = tmp_path / "dotfiles" / "varnolink.toml"
    write_config(real, 'server_addr = "r:1"\ninspector_port = 1\n')
    config.parent.mkdir(parents=True)
    config.symlink_to(real)
    assert run(["authtoken", "linked"], env).returncode == 0
    assert config.is_symlink()
    assert real.read_text() == 'server_addr = "r:1"\nauth_token = "linked"\ninspector_port = 1\n'


# --- failed saves ------------------------------------------------------------

def test_authtoken_without_a_config_folder_fails(tmp_path):
    completed = run(["authtoken", "t"], base_env(None))
    assert completed.returncode == 1
    assert completed.stdout == b""
    assert completed.stderr.decode() == "Error: Could not determine config directory\n"


def test_authtoken_under_a_regular_file_fails_with_the_system_message(tmp_path, home):
    blocker = tmp_path / "not-a-folder"
    blocker.write_text("keep me")
    completed = run(["authtoken", "t"], base_env(home, **target.config_root_env(blocker)))
    assert completed.returncode == 1
    assert completed.stdout == b""
    assert completed.stderr.decode() == f"Error: {os.strerror(errno.ENOTDIR)}\n"
    assert blocker.read_text() == "keep me"


def test_authtoken_onto_a_folder_fails_and_keeps_the_folder(env, config):
    config.mkdir(parents=True)
    (config / "inside").write_text("x")
    completed = run(["authtoken", "t"], env)
    assert completed.returncode == 1
    assert completed.stderr.decode() == f"Error: {os.strerror(errno.EISDIR)}\n"
    assert listing(config.parent) == ["config.toml"]
    assert (config / "inside").read_text() == "x"


def limit_file_size():
    # Writes beyond 16 bytes fail with EFBIG; ignoring SIGXFSZ (kept across exec)
    # turns the signal into that error. Works for root too.
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (16, 16))


OLD_FILES = [
    'server_addr = "r:1"\nauth_token = "old-token"\ninspector_port = 1\n',
    "this is no configuration\n",
]


@pytest.mark.skipif(target.WINDOWS, reason=target.NO_RLIMIT)
@pytest.mark.parametrize("old", OLD_FILES)
def test_failed_write_leaves_the_old_file_intact(env, config, old):
    write_config(config, old)
    completed = run(["authtoken", "a-new-token-that-is-long"], env, preexec_fn=limit_file_size)
    assert completed.returncode == 1
    assert completed.stdout == b""
    assert completed.stderr.decode() == f"Error: {os.strerror(27)}\n"  # EFBIG
    assert config.read_text() == old
    assert listing(config.parent) == ["config.toml"]


@pytest.mark.skipif(not target.WINDOWS, reason=target.READ_ONLY_REPLACE)
@pytest.mark.parametrize("old", OLD_FILES)
def test_refused_replace_of_a_read_only_file_leaves_it_intact(env, config, old):
    write_config(config, old)
    config.chmod(0o444)  # the read-only attribute under Wine
    completed = run(["authtoken", "a-new-token"], env)
    assert completed.returncode == 1
    assert completed.stdout == b""
    assert completed.stderr.decode() == f"Error: {os.strerror(errno.EACCES)}\n"
    assert config.read_text() == old
    assert listing(config.parent) == ["config.toml"]


def test_non_ascii_token_round_trips_through_the_printed_path(home, env):
    token = "t\u00f6k\u20acn \u2713 \U0001f511 \u00e9"
    saved = run(["authtoken", token], env)
    assert saved.returncode == 0, saved.stderr
    shown = re.search(r"saved successfully to: (.+)\n", saved.stdout.decode()).group(1)
    # The path as the program printed it names the file the test expects there.
    path = target.linux_path(shown)
    assert path == target.config_file(home)
    assert tomllib.loads(path.read_text(encoding="utf-8"))["auth_token"] == token
    status = run(["status"], env).stdout.decode()
    assert status == status_lines(DEFAULT_SERVER, "t********", 4040, path)


# --- runtime -----------------------------------------------------------------

@pytest.mark.skipif(target.WINDOWS, reason=target.NO_RLIMIT)
@pytest.mark.skipif(target.EMULATED, reason=target.NO_ADDRESS_LIMIT_UNDER_EMULATOR)
@pytest.mark.skipif(len(os.sched_getaffinity(0)) < 2, reason="needs a second worker thread")
@pytest.mark.skipif(cmake_cache("VARNOLINK_SANITIZE") != "",
                    reason="sanitizer runtimes need far more address space")
def test_runtime_that_cannot_start_threads_is_reported(env):
    # Under an address-space limit that still lets the program load, creating
    # a worker thread (its stack) fails; some limit in this range hits that.
    report = None
    for megabytes in range(4, 96):
        limit = megabytes * 1024 * 1024
        completed = run(["--version"], env, preexec_fn=lambda limit=limit: resource.setrlimit(
            resource.RLIMIT_AS, (limit, limit)))
        if b"Failed building the Runtime" in completed.stderr:
            report = completed
            break
    assert report is not None, "no address-space limit made the runtime fail"
    assert report.returncode != 0
    assert report.stdout == b""
    assert re.fullmatch(rb"Failed building the Runtime: .+\n", report.stderr)
