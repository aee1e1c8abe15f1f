#!/usr/bin/env bash
# Runs the soak at full size against a build (default: build/): 100 000
# sequential and 5 000 concurrent streams through one tunnel. ctest runs the
# same test at a reduced size as part of the main suite.
#
#   VARNOLINK_BUILD_DIR         build directory (default: <repo>/build)
#   VARNOLINK_SOAK_SEQUENTIAL   default 100000
#   VARNOLINK_SOAK_CONCURRENT   default 5000
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${VARNOLINK_BUILD_DIR:-$repo/build}"
cmake --build "$build_dir" --target varnolink_check_soak
VARNOLINK_SOAK_SEQUENTIAL="${VARNOLINK_SOAK_SEQUENTIAL:-100000}" \
VARNOLINK_SOAK_CONCURRENT="${VARNOLINK_SOAK_CONCURRENT:-5000}" \
  ctest --test-dir "$build_dir" -L '^soak$' --output-on-failure --timeout 3600 -V
