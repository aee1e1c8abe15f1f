"""What the end-to-end suites need to know about the platform of the program under test.

The program is the native Linux build, the Windows build run under Wine
(tools/windows.sh sets VARNOLINK_TARGET=windows and points VARNOLINK_BIN at the
launcher script beside varnolink.exe), or a Linux build for another processor run
under QEMU's user-mode emulator (tools/arm.sh sets VARNOLINK_TARGET=linux-arm64 or
linux-armhf and points VARNOLINK_BIN and VARNOLINK_PROGRAM_DIR at the launchers
under <build>/emulated). The relay, the local services and the test code itself
always run natively on Linux. Everything that differs between them lives here, so
the tests keep one set of assertions about behaviour:

- where the configuration file of a test's own home folder is, and the text the
  program shows for that path;
- the environment that gives the program that home folder;
- the checks only one platform can make, as skip reasons;
- how much slower than native the program runs (TIME_SCALE), for every wait that
  bounds how long the program may take.
"""

from __future__ import annotations

import os
import subprocess
from pathlib import Path, PureWindowsPath
from typing import Dict, Optional

TARGET = os.environ.get("VARNOLINK_TARGET", "linux")
WINDOWS = TARGET == "windows"
# A Linux build for another processor, run under QEMU's user-mode emulator.
EMULATED = TARGET.startswith("linux-")
PLATFORM = "Windows under Wine" if WINDOWS else f"Linux ({TARGET[6:]} under QEMU)" if EMULATED else "Linux"

# Every bounded wait for the program is multiplied by this: an emulator runs it
# several times slower, and one factor keeps the waits' proportions.
TIME_SCALE = float(os.environ.get("VARNOLINK_TIME_SCALE") or 1)

# Read by the end-to-end Wine prefix as the roaming application-data folder
# (cmake/windows/wine-e2e-prefix.sh): the Windows counterpart of HOME here.
APPDATA_VARIABLE = "VARNOLINK_TEST_APPDATA"


def windows_path(path: Path) -> str:
    """`path` as a Windows program under Wine names it: drive Z: is the Linux root."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def linux_path(shown: str) -> Path:
    """The Linux path of a path the program printed (for the Windows program,
    what winepath -u makes of it)."""
    if not WINDOWS:
        return Path(shown)
    completed = subprocess.run(["winepath", "-u", shown], capture_output=True,
                               env={**os.environ, "WINEDEBUG": "-all"}, timeout=60, check=True)
    return Path(completed.stdout.decode().rstrip("\n"))


def home_env(home: Optional[Path]) -> Dict[str, str]:
    """Variables that make `home` the user's home folder for the program; with None,
    a user without one, so the program cannot name a configuration folder."""
    if home is None:
        return {}
    if WINDOWS:
        # A user's profile always holds the folder; the system names it only when it exists.
        roaming = config_root(home)
        roaming.mkdir(parents=True, exist_ok=True)
        return {"HOME": str(home), **config_root_env(roaming)}
    return {"HOME": str(home)}


def config_root_env(folder: Path) -> Dict[str, str]:
    """Variables that put the user's configuration root (XDG_CONFIG_HOME on Linux, the
    roaming application-data folder on Windows) at `folder`, whatever it is."""
    if WINDOWS:
        return {APPDATA_VARIABLE: windows_path(folder)}
    return {"XDG_CONFIG_HOME": str(folder)}


def config_file_under(root: Path) -> Path:
    """The configuration file the program uses with `config_root_env(root)`."""
    if WINDOWS:
        return root / "varnolta" / "varnolink" / "config" / "config.toml"
    return root / "varnolink" / "config.toml"


def config_file(home: Path) -> Path:
    """The configuration file the program uses with `home_env(home)`."""
    return config_file_under(config_root(home))


def config_root(home: Path) -> Path:
    """The configuration root of a user with the home folder `home`."""
    return home / "AppData" / "Roaming" if WINDOWS else home / ".config"


def shown(path: Path) -> str:
    """How the program prints a path of the test's folder."""
    return windows_path(path) if WINDOWS else str(path)


# Checks that only one platform can make: the skip reasons say why.
NO_FILE_MODE = ("the file is private through an owner-only DACL on Windows, and Wine neither "
                "stores nor reports DACLs of Linux files; the unit test "
                "private_file_windows_test checks the DACL on real Windows")
NO_RLIMIT = ("Windows has no per-process file-size or address-space limit a Linux parent can "
             "set (no rlimits); a refused write is tested with a read-only file instead")
NO_FIFO = "Windows has no FIFOs in the file system; a folder at the path is tested instead"
NO_ADDRESS_LIMIT_UNDER_EMULATOR = (
    "an address-space limit (RLIMIT_AS) applies to the emulator itself, whose translated-code "
    "buffer alone is larger than any limit the test sets; the program's own limit is tested on "
    "the native build")
READ_ONLY_REPLACE = ("POSIX replaces a read-only file by rename (only the folder's permission "
                     "counts); Windows refuses to replace it")
