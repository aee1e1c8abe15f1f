#!/usr/bin/env bash
# Runs the benchmark suite: builds a Release build in build-bench/, then
# measures the direct, one-hop (haproxy) and tunnel paths in alternation and
# writes the table to bench/results/<timestamp>.md.
#
#   bash bench/run.sh                 # the full run (about ten minutes)
#   bash bench/run.sh --smoke         # every part once, tiny sizes (also BENCH_QUICK=1)
#   bash bench/run.sh --build-dir DIR # use an existing build as it is, no build step
#   bash bench/run.sh --repetitions 5 --skip micro
#   bash bench/run.sh --compare-binary PATH  # a second varnolink beside this one
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir=""
args=()
if [ "${BENCH_QUICK:-0}" != "0" ]; then args+=(--smoke); fi
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir="$2"; shift 2 ;;
    --smoke) args+=(--smoke); shift ;;
    --repetitions|--skip|--compare-binary) args+=("$1" "$2"); shift 2 ;;
    -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
    *) echo "bench/run.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done

for tool in wrk nginx haproxy; do
  if ! command -v "$tool" >/dev/null 2>&1 && [ ! -x "/usr/sbin/$tool" ]; then
    echo "bench/run.sh: $tool is missing; tools/setup.sh installs it" >&2
    exit 1
  fi
done

targets=(varnolink devrelay varnolink_microbench varnolink_bulk_server varnolink_bulk_client)
if [ -z "$build_dir" ]; then
  build_dir="$repo/build-bench"
  if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S "$repo" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
  fi
  if ! grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$build_dir/CMakeCache.txt"; then
    echo "bench/run.sh: $build_dir is not a Release build" >&2
    exit 1
  fi
  cmake --build "$build_dir" --target "${targets[@]}"
fi

# The yardstick (a plain Go relay and client of the same protocol) is built
# beside the build when Go is here; without Go its part is skipped, not failed.
yardstick_args=()
yardstick_src="$repo/../shared/yardstick"
if [ -n "${VARNOLINK_YARDSTICK:-}" ]; then yardstick_src="$VARNOLINK_YARDSTICK"; fi
if [ ! -f "$yardstick_src/build.sh" ]; then
  yardstick_args=(--yardstick-missing "no yardstick sources at $yardstick_src (set VARNOLINK_YARDSTICK)")
elif ! command -v go >/dev/null 2>&1; then
  yardstick_args=(--yardstick-missing "Go is not installed (apt-get install golang-go)")
elif ! bash "$yardstick_src/build.sh" "$build_dir/yardstick" >"$build_dir/yardstick-build.log" 2>&1; then
  yardstick_args=(--yardstick-missing "its build failed, see $build_dir/yardstick-build.log")
else
  yardstick_args=(--yardstick-dir "$build_dir/yardstick")
fi

# Ten thousand held connections need as many descriptors in each process.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

exec /usr/bin/python3 "$repo/bench/harness/main.py" \
  --build-dir "$build_dir" --results-dir "$repo/bench/results" "${yardstick_args[@]}" "${args[@]}"
