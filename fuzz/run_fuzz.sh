#!/usr/bin/env bash
# Builds one fuzz target with clang in its own build folder and runs it for a fixed time.
#   run_fuzz.sh <build-dir> <target> [seconds|build]
# "build" only builds the target (the main build does this, so the test itself only fuzzes).
# Exit status: 0 when no fault was found, 1 on a fault (the input is left in
# <build-dir>/fuzz-work/<target>), 77 when clang is not installed.
set -euo pipefail
src="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mkdir -p "$1"
build="$(cd "$1" && pwd)"
target="$2"
secs="${3:-30}"
if ! command -v clang++ >/dev/null 2>&1; then
  echo "clang++ is not installed: fuzzing skipped"
  exit 77
fi
if [ ! -f "$build/build.ninja" ]; then
  # Debug information, so that a fault's report names the lines of the call stack.
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVNK_DEBUG_INFO=ON \
    -DCMAKE_CXX_COMPILER=clang++ \
    -DVNK_BUILD_FUZZ=ON -DVNK_BUILD_TESTS=OFF -DVNK_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" --target "fuzz_$target" -j "${VNK_FUZZ_JOBS:-${VNK_JOBS:-2}}"
if [ "$secs" = build ]; then
  exit 0
fi
work="$build/fuzz-work/$target"
mkdir -p "$work/corpus"
cd "$work"
dict=()
if [ -f "$src/fuzz/$target.dict" ]; then
  dict=(-dict="$src/fuzz/$target.dict")
fi
set +e
"$build/fuzz/fuzz_$target" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  "${dict[@]}" "$work/corpus" "$src/fuzz/corpus/$target" >"$work/log.txt" 2>&1
status=$?
set -e
grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb|Done )" "$work/log.txt" || true
if [ $status -ne 0 ]; then
  tail -n 60 "$work/log.txt"
  exit 1
fi
