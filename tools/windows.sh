#!/usr/bin/env bash
# Cross-builds the Windows x86-64 program with mingw-w64 (the `windows` preset, in
# build-windows) and runs its unit tests under Wine, in a Wine prefix of that build
# folder. Then it runs the end-to-end suites (command line and configuration, agent,
# inspector server, the inspector page in Chromium) against varnolink.exe under Wine,
# in a second prefix, with the Linux devrelay, local services, curl and Chromium of
# the Linux build. With `zip` as argument, it also makes the Windows download with CPack:
#
#   tools/windows.sh          build, ctest under Wine, the end-to-end suites
#   tools/windows.sh zip      the same, then build-windows/varnolink-<version>-windows-x86_64.zip
#
#   WINDOWS_BUILD_DIR    build directory (default: <repo>/build-windows; a different one
#                        is configured with the same preset's settings)
#   WINDOWS_JOBS         parallel build and test jobs (default: nproc)
#   WINDOWS_CTEST_ARGS   more ctest arguments, e.g. "-R replay"
#   WINDOWS_E2E=0        leave out the end-to-end suites
#   VARNOLINK_BUILD_DIR  the Linux build whose devrelay the suites use (default: <repo>/build)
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

# One prefix per build folder for the unit tests and one for the end-to-end suites,
# each created and started once with its stdio on /dev/null.
unit_prefix="$build_dir/wineprefix"
e2e_prefix="$build_dir/wineprefix-e2e"
stop_wineservers() {
  WINEPREFIX="$unit_prefix" /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
  WINEPREFIX="$e2e_prefix" /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
}
trap stop_wineservers EXIT
export WINEPREFIX="$unit_prefix"
"$repo/cmake/windows/wine-warm.sh"
# shellcheck disable=SC2086
ctest --test-dir "$build_dir" --output-on-failure --timeout 900 -j "$jobs" ${WINDOWS_CTEST_ARGS:-}

if [[ "${WINDOWS_E2E:-1}" != 0 ]]; then
  linux_build="${VARNOLINK_BUILD_DIR:-$repo/build}"
  devrelay="$linux_build/tools/devrelay/devrelay"
  if [[ ! -x "$devrelay" ]]; then
    echo "windows.sh: the end-to-end suites need the Linux devrelay $devrelay: build $linux_build first" >&2
    exit 1
  fi
  export WINEPREFIX="$e2e_prefix"
  "$repo/cmake/windows/wine-e2e-prefix.sh"
  # The launcher scripts beside the exes (varnolink, inspector_test_server) run them
  # under Wine in that prefix; the suites start them like the Linux binaries.
  e2e_env=(VARNOLINK_TARGET=windows VARNOLINK_BIN="$build_dir/client/src/main/varnolink"
    DEVRELAY_BIN="$devrelay" VARNOLINK_BUILD_DIR="$build_dir" VARNOLINK_SOURCE_DIR="$repo")
  echo "windows.sh: end-to-end suites against varnolink.exe under Wine"
  (cd "$repo" && env "${e2e_env[@]}" nice -n 19 /usr/bin/python3 -m pytest -q -rs \
    -p no:cacheprovider client/src/main/tests/test_cli.py client/src/agent/tests \
    client/src/inspector/tests/inspector_server_test.py \
    client/src/inspector/tests/inspector_tunnel_api_test.py)
  echo "windows.sh: the inspector page in Chromium, served by varnolink.exe under Wine"
  (cd "$repo/client/src/inspector/browser_test" &&
    { [[ -d node_modules/playwright-core && -d node_modules/har-validator ]] ||
      npm ci --no-audit --no-fund --loglevel=error; } &&
    env "${e2e_env[@]}" nice -n 19 node --test inspector_page.test.mjs)
fi

if [[ "${1:-}" == zip ]]; then
  (cd "$build_dir" && cpack --config CPackConfig.cmake)
fi
