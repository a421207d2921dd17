#!/usr/bin/env bash
# Runs clang-tidy with the house checks (.clang-tidy) over the project's own
# sources, as the native build compiles them; fails on any finding and
# prints it. Builds the native target first if it is not built.
#   scripts/tidy.sh
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -e build/native/compile_commands.json ]; then
  cmake --preset native >/dev/null
fi
cmake --build --preset native >/dev/null  # generated headers the sources include
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! run-clang-tidy-14 -p build/native -quiet -j "$(nproc)" \
     "^$(pwd)/(framework|effect|host|tools|tests|bench)/" >"$log" 2>&1; then
  grep -E -A3 '(warning|error):' "$log" | sed 's/\x1b\[[0-9;]*m//g' >&2 || cat "$log" >&2
  echo "tidy: findings above (.clang-tidy says which checks run)" >&2
  exit 1
fi
echo "tidy: no finding in the project's sources"
