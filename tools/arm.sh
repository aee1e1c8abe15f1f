#!/usr/bin/env bash
# Cross-builds the Linux program for 64-bit ARM (the `linux-arm64` preset, in
# build-arm64) and 32-bit ARM (`linux-armhf`, in build-armhf) with Debian's cross
# compilers, and tests each under QEMU's user-mode emulator:
#
#   arm64  the unit tests; the command-line, agent, inspector API, tunnel status and
#          replay suites and the inspector page in Chromium against the arm64
#          program; the .deb
#   armhf  the unit tests; the agent suite against the armhf program; the .deb
#
# The end-to-end suites start the program through the launchers under
# <build>/emulated, with the devrelay, local services, curl and Chromium of the Linux
# build. The package test makes the .deb with CPack, checks its architecture, files
# and computed dependencies with dpkg-deb, and runs the packaged programs under QEMU.
#
#   tools/arm.sh              both architectures
#   tools/arm.sh arm64        one of them (arm64 or armhf)
#
#   ARM_JOBS             parallel build and test jobs (default: nproc)
#   ARM_CTEST_ARGS       more ctest arguments, e.g. "-R replay"
#   ARM_E2E=0            leave out the end-to-end suites
#   VARNOLINK_TIME_SCALE how much longer every bounded wait of the suites is (default 4:
#                        the emulator runs the program several times slower)
#   VARNOLINK_BUILD_DIR  the Linux build whose devrelay the suites use (default: <repo>/build)
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${ARM_JOBS:-$(nproc)}"
if [[ $# -gt 0 ]]; then architectures=("$@"); else architectures=(arm64 armhf); fi
linux_build="${VARNOLINK_BUILD_DIR:-$repo/build}"
devrelay="$linux_build/tools/devrelay/devrelay"
export VARNOLINK_TIME_SCALE="${VARNOLINK_TIME_SCALE:-4}"

# The suites need Debian's python3 with pytest, whatever else is first on PATH.
pytest=(/usr/bin/python3 -m pytest -q -rs -p no:cacheprovider)

for arch in "${architectures[@]}"; do
  case "$arch" in
    arm64) e2e_suites=(client/src/main/tests/test_cli.py client/src/agent/tests
                       client/src/inspector/tests/inspector_server_test.py
                       client/src/inspector/tests/inspector_tunnel_api_test.py)
           browser=1 ;;
    armhf) e2e_suites=(client/src/agent/tests)
           browser=0 ;;
    *) echo "arm.sh: unknown architecture $arch (arm64 or armhf)" >&2; exit 2 ;;
  esac
  build_dir="$repo/build-$arch"
  started=$SECONDS
  echo "arm.sh: $arch: build"
  (cd "$repo" && cmake --preset "linux-$arch" >/dev/null)
  cmake --build "$build_dir" -j "$jobs"

  # Started with libc only: the C++ runtime is linked in, libcurl is opened at the first replay.
  needed="$(readelf --dynamic --wide "$build_dir/client/src/main/varnolink" |
    sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')"
  unexpected="$(tr ' ' '\n' <<<"$needed" | grep -vE '^(libc\.so\.6|libm\.so\.6|ld-linux-armhf\.so\.3|)$' || true)"
  if [[ -n "$unexpected" ]]; then
    echo "arm.sh: $arch: varnolink links more than libc: $needed" >&2
    exit 1
  fi

  echo "arm.sh: $arch: unit tests under QEMU"
  # shellcheck disable=SC2086
  ctest --test-dir "$build_dir" --output-on-failure --timeout 900 -j "$jobs" ${ARM_CTEST_ARGS:-}

  echo "arm.sh: $arch: the Debian package"
  (cd "$repo" && VARNOLINK_BUILD_DIR="$build_dir" "${pytest[@]}" packaging/tests/test_deb_package.py)

  if [[ "${ARM_E2E:-1}" != 0 ]]; then
    if [[ ! -x "$devrelay" ]]; then
      echo "arm.sh: the end-to-end suites need the Linux devrelay $devrelay: build $linux_build first" >&2
      exit 1
    fi
    # The launchers under emulated/ run the programs under QEMU; the suites start
    # them like the Linux binaries.
    e2e_env=(VARNOLINK_TARGET="linux-$arch" VARNOLINK_BUILD_DIR="$build_dir"
      VARNOLINK_PROGRAM_DIR="$build_dir/emulated" VARNOLINK_BIN="$build_dir/emulated/client/src/main/varnolink"
      DEVRELAY_BIN="$devrelay" VARNOLINK_SOURCE_DIR="$repo")
    echo "arm.sh: $arch: end-to-end suites against the $arch program under QEMU"
    (cd "$repo" && env "${e2e_env[@]}" "${pytest[@]}" "${e2e_suites[@]}")
    if [[ "$browser" == 1 ]]; then
      echo "arm.sh: $arch: the inspector page in Chromium, served by the $arch program under QEMU"
      (cd "$repo/client/src/inspector/browser_test" &&
        { [[ -d node_modules/playwright-core ]] || npm ci --no-audit --no-fund --loglevel=error; } &&
        env "${e2e_env[@]}" node --test inspector_page.test.mjs)
    fi
  fi
  echo "arm.sh: $arch passed in $((SECONDS - started))s"
done
