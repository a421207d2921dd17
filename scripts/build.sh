#!/usr/bin/env bash
# The main job: installs what is missing, builds every plug-in binary, the
# tools and the release archives into dist/, prints what it built, then runs
# the demo.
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
  tools=(ostrel-check)
  if [ "$preset" = native ]; then
    tools+=(ostrel-render ostrel-compare)  # they need libsndfile: Linux only
  fi
  cmake --build --preset "$preset" --target tessaro ostrel_release "${tools[@]}"
  cmake --install "build/$preset" --prefix dist --component dist >/dev/null
done

echo
echo "Built into $(pwd)/dist:"
for preset in win32 win64 native; do
  file=$(sed -n 's/^OSTREL_PLUGIN_FILE:INTERNAL=//p' "build/$preset/CMakeCache.txt")
  size=$(stat -c %s "dist/$file")
  printf '  %-26s %-34s %8d bytes\n' "$file" "${targets[$preset]}" "$size"
done
for tool in ostrel-render ostrel-compare ostrel-check ostrel-check-win32.exe ostrel-check-win64.exe; do
  case $tool in
    *win32*) target="Windows x86 tool" ;;
    *win64*) target="Windows x64 tool" ;;
    *) target="Linux x86_64 tool" ;;
  esac
  printf '  %-26s %-34s %8d bytes\n' "$tool" "$target" "$(stat -c %s "dist/$tool")"
done
for archive in dist/tessaro-*.zip dist/tessaro-*.tar.gz; do
  printf '  %-40s %-20s %8d bytes\n' "${archive#dist/}" "release archive" "$(stat -c %s "$archive")"
done

echo
echo "=== checking the Linux plug-in"
dist/ostrel-check --strictness 10 dist/tessaro-linux-x86_64.so

echo
echo "=== demo"
scripts/demo.sh dist
