#!/usr/bin/env bash
# The main job: installs what is missing, builds every plug-in binary into
# dist/ and prints what it built.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

declare -A targets=(
  [win32]="Windows x86 (the shipped plug-in)"
  [win64]="Windows x64"
  [native]="Linux x86_64"
)
mkdir -p dist
for preset in win32 win64 native; do
  echo "=== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target tessaro
  cmake --install "build/$preset" --prefix dist --component plugin >/dev/null
done

echo
echo "Built into $(pwd)/dist:"
for preset in win32 win64 native; do
  file=$(sed -n 's/^OSTREL_PLUGIN_FILE:INTERNAL=//p' "build/$preset/CMakeCache.txt")
  printf '  %-26s %-34s %8d bytes\n' "$file" "${targets[$preset]}" "$(stat -c %s "dist/$file")"
done
