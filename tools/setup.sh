#!/usr/bin/env bash
# Installs everything varnolink needs to build, test and benchmark on Debian 12,
# then configures and builds it. Safe to run again: apt-get and npm skip what is
# already there, and the build is incremental.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${VARNOLINK_BUILD_DIR:-$repo/build}"
build_type="${VARNOLINK_BUILD_TYPE:-RelWithDebInfo}"

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  libboost1.81-dev libfmt-dev libtomlplusplus-dev libcurl4-openssl-dev ca-certificates
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  python3 python3-pytest curl procps
  wrk nginx-light haproxy golang-go hyperfine
  chromium fonts-noto-color-emoji
  dpkg-dev groff man-db bash-completion zsh fish
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine64 wine openssl
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user googletest systemd
)
# The ARM builds run under QEMU's user-mode emulators with -L /, so the loader and
# libraries of each target come from Debian's multiarch packages, installed beside
# the host's. libcurl is what replay opens at run time.
cross_architectures=(arm64 armhf)
for arch in "${cross_architectures[@]}"; do
  packages+=("libc6:$arch" "libstdc++6:$arch" "libcurl4:$arch")
done

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

for arch in "${cross_architectures[@]}"; do
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    echo "setup: adding the $arch architecture for its multiarch runtime"
    "${sudo_cmd[@]}" dpkg --add-architecture "$arch"
  fi
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Node.js drives the browser tests; the machine may already carry its own build of it.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends nodejs npm
fi

# The browser tests drive Debian's chromium through playwright-core (no browser download).
if [ -f "$repo/client/src/inspector/browser_test/package.json" ]; then
  (cd "$repo/client/src/inspector/browser_test" && npm install --no-audit --no-fund --loglevel=error)
fi
# The HAR export is checked against the HAR schema by har-validator (inspector_server_test.py).
if [ -f "$repo/client/src/inspector/tests/har_check/package.json" ]; then
  (cd "$repo/client/src/inspector/tests/har_check" && npm install --no-audit --no-fund --loglevel=error)
fi

cmake -S "$repo" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" ${VARNOLINK_CMAKE_ARGS:-}
cmake --build "$build_dir"
