#!/usr/bin/env bash
# Cross-builds the Windows x86-64 program with mingw-w64 (the `windows` preset, in
# build-windows) and runs its unit tests under Wine, in a Wine prefix of that build
# folder. Then, with `zip` as argument, also makes the Windows download with CPack:
#
#   tools/windows.sh          build, then ctest under Wine
#   tools/windows.sh zip      the same, then build-windows/varnolink-<version>-windows-x86_64.zip
#
#   WINDOWS_BUILD_DIR    build directory (default: <repo>/build-windows; a different one
#                        is configured with the same preset's settings)
#   WINDOWS_JOBS         parallel build and test jobs (default: nproc)
#   WINDOWS_CTEST_ARGS   more ctest arguments, e.g. "-R replay"
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${WINDOWS_BUILD_DIR:-$repo/build-windows}"
jobs="${WINDOWS_JOBS:-$(nproc)}"

if [[ "$build_dir" == "$repo/build-windows" ]]; then
  (cd "$repo" && cmake --preset windows >/dev/null)
else
  cmake -S "$repo" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNOLINK_BENCH=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/windows/x86_64-w64-mingw32.cmake" >/dev/null
fi
cmake --build "$build_dir" -j "$jobs"

# The exe must run with the system's DLLs only.
imports="$(x86_64-w64-mingw32-objdump -p "$build_dir/client/src/main/varnolink.exe" | awk '/DLL Name:/ {print tolower($3)}' | sort -u)"
unexpected="$(grep -vE '^(kernel32|advapi32|user32|shell32|ole32|ws2_32|mswsock|bcrypt|winhttp|shlwapi|msvcrt|api-ms-win-[a-z0-9-]+)\.dll$' <<<"$imports" || true)"
if [[ -n "$unexpected" ]]; then
  echo "windows.sh: varnolink.exe needs DLLs Windows does not ship: $unexpected" >&2
  exit 1
fi

# One prefix per build folder, created and started once with its stdio on /dev/null.
export WINEPREFIX="$build_dir/wineprefix"
trap '/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true' EXIT
"$repo/cmake/windows/wine-warm.sh"
# shellcheck disable=SC2086
ctest --test-dir "$build_dir" --output-on-failure --timeout 900 -j "$jobs" ${WINDOWS_CTEST_ARGS:-}

if [[ "${1:-}" == zip ]]; then
  (cd "$build_dir" && cpack --config CPackConfig.cmake)
fi
