#!/usr/bin/env bash
# Builds the project with a sanitizer and runs the tests labelled for it:
#
#   tools/sanitize.sh asan   AddressSanitizer + UndefinedBehaviorSanitizer, every test
#                            but packaging, benchmarks and the browser (label asan),
#                            with clang in build-asan
#   tools/sanitize.sh tsan   ThreadSanitizer, the concurrency tests (label tsan),
#                            with the default compiler (g++) in build-tsan
#
# Each build is configured by the CMake preset of the same name
# (CMakePresets.json), the one place its cache values are written. The asan
# preset is also the fuzzers' configuration (clang, fuzzer coverage
# instrumentation, the fuzz targets enabled), so FUZZ_BUILD_DIR=build-asan
# tools/fuzz.sh reuses every object of it: CI pays for one ASan build, not two.
# The two compilers also keep the code clean under both. Both build at -O1 -g1:
# fast enough for the end-to-end tests, reports keep file and line, assertions
# stay on, and a cold build takes about a third less time than at -O2.
#
# Only the executables those tests need are built (the varnolink_check_<label>
# target). A sanitizer report fails the run twice over: the process aborts
# (a test sees the crash), and every report is also written below
# <build>/sanitizer-reports, which must stay empty.
#
#   SANITIZE_BUILD_DIR   build directory (default: <repo>/build-asan or build-tsan)
#   SANITIZE_JOBS        parallel build and test jobs (default: nproc)
#   SANITIZE_CTEST_ARGS  more ctest arguments, e.g. "-R agent"
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
kind="${1:-}"
case "$kind" in
  asan | tsan) ;;
  *)
    echo "usage: tools/sanitize.sh asan|tsan" >&2
    exit 2
    ;;
esac

build_dir="${SANITIZE_BUILD_DIR:-$repo/build-$kind}"
jobs="${SANITIZE_JOBS:-$(nproc)}"
reports="$build_dir/sanitizer-reports"

cmake --preset "$kind" -S "$repo" -B "$build_dir" -DVARNOLINK_TESTS=ON >/dev/null
cmake --build "$build_dir" --target "varnolink_check_$kind" -j "$jobs"

rm -rf "$reports"
mkdir -p "$reports"
suppressions="$repo/tools/sanitizers"
# Sanitizer runtimes in every process the tests start read these.
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:log_path=$reports/asan"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
export LSAN_OPTIONS="suppressions=$suppressions/lsan.supp:print_suppressions=0"
export TSAN_OPTIONS="halt_on_error=1:abort_on_error=1:second_deadlock_stack=1:suppressions=$suppressions/tsan.supp:log_path=$reports/tsan"

status=0
# shellcheck disable=SC2086 # SANITIZE_CTEST_ARGS is a list of words
ctest --test-dir "$build_dir" -L "^$kind\$" --output-on-failure --timeout 1200 \
  -j "$jobs" ${SANITIZE_CTEST_ARGS:-} || status=$?

if compgen -G "$reports/*" >/dev/null; then
  echo "sanitize.sh: $kind reports:" >&2
  for report in "$reports"/*; do
    echo "== $report" >&2
    head -n 80 "$report" >&2
  done
  status=1
fi
if [[ $status -eq 0 ]]; then
  echo "sanitize.sh: $kind clean"
fi
exit "$status"
