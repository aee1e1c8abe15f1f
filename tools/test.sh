#!/usr/bin/env bash
# Runs the whole test suite against the build that tools/setup.sh made.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${VARNOLINK_BUILD_DIR:-$repo/build}"

cmake --build "$build_dir"
ctest --test-dir "$build_dir" --output-on-failure --timeout 900 -j "$(nproc)"
