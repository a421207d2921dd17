#!/usr/bin/env bash
# End to end: ostrel-render at common = 0 against `sox INPUT OUTPUT oops`
# (which writes L - R to both channels) on the same long stereo float file.
# Prints the median of several runs of each and their ratio.
#   bench/render_vs_sox.sh [MINUTES] [RUNS]
# Needs the native build (cmake --build --preset native).
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-10}
runs=${2:-5}
render=build/native/host/render/ostrel-render
plugin=build/native/effect/tessaro-linux-x86_64.so
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sox -n -r 44100 -c 2 -e floating-point -b 32 "$work/in.wav" \
  synth "$((minutes * 60))" pinknoise brownnoise vol 0.3
echo "input: $minutes minutes of stereo float at 44100 Hz ($(du -h "$work/in.wav" | cut -f1))"

median() { sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'; }
seconds() {  # wall time of one run of the command, in seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

ours=$(for _ in $(seq "$runs"); do
  seconds "$render" --quiet --param common=0 "$plugin" "$work/in.wav" "$work/ours.wav"
done | median)
theirs=$(for _ in $(seq "$runs"); do
  seconds sox "$work/in.wav" -e floating-point -b 32 "$work/sox.wav" oops
done | median)
"$(dirname "$render")/ostrel-compare" "$work/sox.wav" "$work/ours.wav" | sed 's/^/outputs: /'
printf 'ostrel-render: %.3f s (median of %d)\nsox oops:      %.3f s (median of %d)\nratio:         %.2f\n' \
  "$ours" "$runs" "$theirs" "$runs" "$(echo "$ours / $theirs" | bc -l)"
