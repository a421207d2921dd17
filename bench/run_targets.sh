#!/usr/bin/env bash
# Times the kernels and processReplacing on every target, one after another
# on this machine, and prints the tables of docs/performance.md: the
# detailed one for Linux x86_64 and one row per target. A target whose code this machine only
# emulates (32-bit code under qemu) runs once, briefly, and is reported as
# not timed.
#   bench/run_targets.sh [REPETITIONS]     (default 5)
# The JSON files are left in build/bench/.
set -euo pipefail
cd "$(dirname "$0")/.."
repetitions=${1:-5}
out=build/bench
mkdir -p "$out"
timed=(--benchmark_format=json --benchmark_repetitions="$repetitions"
       --benchmark_report_aggregates_only=true --benchmark_min_time=0.05)
brief=(--benchmark_format=json --benchmark_min_time=0.001
       --benchmark_filter='/(1|512)$|ClockCycle')

# run PRESET COMMAND...: the benchmark of PRESET, timed unless emulated.
run() {
  local preset=$1
  shift
  echo "=== $preset" >&2
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target ostrel_bench >/dev/null
  "$@" "${brief[@]}" </dev/null >"$out/$preset.json"
  if ! grep -q '"emulated": "yes"' "$out/$preset.json"; then
    "$@" "${timed[@]}" </dev/null >"$out/$preset.json"
  fi
}

# wine_run PRESET LOADER: the same under wine, in the build tree's prefix.
wine_run() {
  local preset=$1 loader=$2 prefix=build/$1/wineprefix
  cmake --preset "$preset" >/dev/null
  cmake/wine-session.sh start "$(pwd)/$prefix" "$loader"
  WINEPREFIX=$(pwd)/$prefix WINEDEBUG=-all run "$preset" "$loader" "build/$preset/bench/ostrel_bench.exe"
  cmake/wine-session.sh stop "$(pwd)/$prefix"
}

run native build/native/bench/ostrel_bench
wine_run win64 /usr/lib/wine/wine64
wine_run win32 /usr/lib/wine/wine
run linux32 build/linux32/bench/ostrel_bench

bench/table.py "Linux x86_64=$out/native.json" "Windows x64 (wine64)=$out/win64.json" \
  "Windows x86 (wine)=$out/win32.json" "Linux x86=$out/linux32.json"
