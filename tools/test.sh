#!/usr/bin/env bash
# Runs the whole test suite against the build that tools/setup.sh made, then
# the sanitizer builds (tools/sanitize.sh: AddressSanitizer + UBSan on every
# test, ThreadSanitizer on the concurrency tests) and a short run of every
# fuzzer (tools/fuzz.sh). Each step runs even when an earlier one failed; the
# script fails if any did.
#
# The Windows step cross-builds the Windows program and runs its unit tests and the
# end-to-end suites under Wine (tools/windows.sh), the latter with the devrelay of
# the main suite's build. It, the sanitizer builds and the fuzzers rebuild most of the
# tree again; they run by default (CI runs exactly this script) and can be left
# out while iterating locally. The ARM step cross-builds the Linux program for arm64
# and armhf and runs its unit tests, end-to-end suites and package test under QEMU
# (tools/arm.sh), also with the devrelay of the main suite's build.
#
#   VARNOLINK_FULL_CHECKS=0       the main suite only
#   VARNOLINK_SKIP_SANITIZERS=1   leave out the sanitizer builds
#   VARNOLINK_SKIP_FUZZ=1         leave out the fuzzers
#   VARNOLINK_SKIP_WINDOWS=1      leave out the Windows build and its Wine tests
#   VARNOLINK_SKIP_ARM=1          leave out the ARM builds and their QEMU tests
#   FUZZ_SECONDS                  seconds per fuzzer (default here 15)
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${VARNOLINK_BUILD_DIR:-$repo/build}"

failed=()
step() {
  local name="$1"
  shift
  local started=$SECONDS
  echo "== test.sh: $name"
  if "$@"; then
    echo "== test.sh: $name passed in $((SECONDS - started))s"
  else
    echo "== test.sh: $name FAILED after $((SECONDS - started))s"
    failed+=("$name")
  fi
}

main_suite() {
  cmake --build "$build_dir"
  ctest --test-dir "$build_dir" --output-on-failure --timeout 900 -j "$(nproc)"
}

full="${VARNOLINK_FULL_CHECKS:-1}"
step "main suite" main_suite
if [[ "$full" == 1 && "${VARNOLINK_SKIP_WINDOWS:-0}" != 1 ]]; then
  step "Windows" env VARNOLINK_BUILD_DIR="$build_dir" bash "$repo/tools/windows.sh"
fi
if [[ "$full" == 1 && "${VARNOLINK_SKIP_ARM:-0}" != 1 ]]; then
  step "ARM" env VARNOLINK_BUILD_DIR="$build_dir" bash "$repo/tools/arm.sh"
fi
if [[ "$full" == 1 && "${VARNOLINK_SKIP_SANITIZERS:-0}" != 1 ]]; then
  step "AddressSanitizer + UBSan" bash "$repo/tools/sanitize.sh" asan
  step "ThreadSanitizer" bash "$repo/tools/sanitize.sh" tsan
fi
if [[ "$full" == 1 && "${VARNOLINK_SKIP_FUZZ:-0}" != 1 ]]; then
  # The asan build already holds every object the fuzzers need (tools/sanitize.sh).
  step "fuzzers" env FUZZ_SECONDS="${FUZZ_SECONDS:-15}" \
    FUZZ_BUILD_DIR="${FUZZ_BUILD_DIR:-$repo/build-asan}" bash "$repo/tools/fuzz.sh"
fi

if [[ ${#failed[@]} -ne 0 ]]; then
  echo "test.sh: failed: ${failed[*]}"
  exit 1
fi
echo "test.sh: every step passed"
