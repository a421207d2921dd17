#!/usr/bin/env bash
# The main job: installs what is missing, builds every plug-in binary, the
# tools, the release archives and the Debian package into dist/, prints
# what it built, then runs the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

mkdir -p dist
installed=()
for preset in win32 win64 native; do
  echo "=== $preset"
  cmake --preset "$preset" >/dev/null
  tools=(ostrel-check)
  if [ "$preset" = native ]; then
    tools+=(ostrel-render ostrel-compare ostrel_deb)  # libsndfile, and Debian: Linux only
  fi
  cmake --build --preset "$preset" --target tessaro ostrel_release "${tools[@]}"
  # CMake says what it installed; that is the list printed below.
  while read -r file; do
    installed+=("$file")
  done < <(cmake --install "build/$preset" --prefix dist --component dist |
           sed -n 's#^-- \(Installing\|Up-to-date\): ##p')
done

describe() {
  case $1 in
    tessaro.dll) echo "Windows x86 (the shipped plug-in)" ;;
    tessaro-win64.dll) echo "Windows x64 plug-in" ;;
    tessaro-linux-*.so) echo "Linux x86_64 plug-in" ;;
    *.zip | *.tar.gz) echo "release archive" ;;
    *.deb) echo "Debian package (plug-in and tools)" ;;
    *win32*) echo "Windows x86 tool" ;;
    *win64*) echo "Windows x64 tool" ;;
    *) echo "Linux x86_64 tool" ;;
  esac
}
echo
echo "Built into $(pwd)/dist:"
for file in "${installed[@]}"; do
  name=$(basename "$file")
  printf '  %-38s %-34s %8d bytes\n' "$name" "$(describe "$name")" "$(stat -c %s "$file")"
done

echo
echo "=== checking the Linux plug-in"
dist/ostrel-check --strictness 10 dist/tessaro-linux-x86_64.so

echo
echo "=== demo"
scripts/demo.sh dist
