#!/usr/bin/env bash
# Builds every libFuzzer target (targets named *_fuzz, see varnolink_add_fuzzer)
# with clang, AddressSanitizer and UndefinedBehaviorSanitizer, then runs each
# for FUZZ_SECONDS seconds (default 30) from its checked-in seed corpus.
# Fails when any target crashes, leaks or trips a sanitizer; the input that
# did it is kept under <build>/fuzz/artifacts/.
#
#   FUZZ_SECONDS   seconds per target (default 30)
#   FUZZ_TARGETS   space-separated subset of targets to run (default: all)
#   FUZZ_BUILD_DIR build directory (default: <repo>/build-fuzz)
#   FUZZ_JOBS      parallel build jobs (default 2)
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${FUZZ_BUILD_DIR:-$repo/build-fuzz}"
seconds="${FUZZ_SECONDS:-30}"
jobs="${FUZZ_JOBS:-2}"
compiler="${FUZZ_CXX:-clang++-14}"

# The asan preset is the fuzzers' configuration (tools/sanitize.sh builds it too).
cmake --preset asan -S "$repo" -B "$build_dir" \
  -DCMAKE_CXX_COMPILER="$compiler" -DVARNOLINK_TESTS=OFF >/dev/null

# varnolink_add_fuzzer leaves <build>/fuzz/<target>.corpus for every target.
mapfile -t all_targets < <(find "$build_dir/fuzz" -maxdepth 1 -name '*_fuzz.corpus' \
  -printf '%f\n' | sed 's/\.corpus$//' | sort)
if [[ ${#all_targets[@]} -eq 0 ]]; then
  echo "fuzz.sh: no *_fuzz targets found" >&2
  exit 1
fi
if [[ -n "${FUZZ_TARGETS:-}" ]]; then
  read -r -a targets <<<"$FUZZ_TARGETS"
else
  targets=("${all_targets[@]}")
fi

ninja -C "$build_dir" -j "$jobs" "${targets[@]}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

failed=()
for target in "${targets[@]}"; do
  binary="$build_dir/fuzz/$target"
  seeds="$(cat "$build_dir/fuzz/$target.corpus")"
  # New inputs go to a scratch corpus, so the checked-in seeds stay as they are.
  work="$build_dir/fuzz/corpus/$target"
  artifacts="$build_dir/fuzz/artifacts"
  mkdir -p "$work" "$artifacts"
  echo "== $target: ${seconds}s"
  if ! "$binary" "$work" "$seeds" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$artifacts/$target-" >"$build_dir/fuzz/$target.log" 2>&1; then
    failed+=("$target")
    tail -n 60 "$build_dir/fuzz/$target.log" >&2
  else
    grep -E '^(stat::number_of_executed_units|Done)' "$build_dir/fuzz/$target.log" || true
  fi
done

if [[ ${#failed[@]} -ne 0 ]]; then
  echo "fuzz.sh: failing targets: ${failed[*]} (inputs in $build_dir/fuzz/artifacts)" >&2
  exit 1
fi
echo "fuzz.sh: all ${#targets[@]} targets ran clean"
