#!/usr/bin/env bash
# The main job: installs what is missing, builds every plug-in binary, the
# tools, the release archives and the Debian package into dist/, prints
# what it built, then runs the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

mkdir -p dist
installed=()
# The native build last: its Debian package takes the Windows bridges.
for preset in linux32 win32 win64 native; do
  echo "=== $preset"
  cmake --preset "$preset" >/dev/null
  case $preset in
    linux32) targets=(tessaro ostrel-bridge ostrel_bridge_deb) ;;
    native) targets=(tessaro ostrel_release ostrel-check ostrel-render ostrel-compare ostrel_deb ostrel_dev_deb) ;;
    *) targets=(tessaro ostrel_release ostrel-check ostrel-bridge) ;;
  esac
  cmake --build --preset "$preset" --target "${targets[@]}"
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
    tessaro-linux-i686.so) echo "Linux i686 plug-in" ;;
    tessaro-linux-*.so) echo "Linux x86_64 plug-in" ;;
    *.zip | *.tar.gz) echo "release archive" ;;
    ostrel-bridge-i386*.deb) echo "Debian package (32-bit Linux bridge)" ;;
    ostrel-dev*.deb) echo "Debian package (framework, starter)" ;;
    *.deb) echo "Debian package (plug-in and tools)" ;;
    ostrel-bridge-i686) echo "bridge for Linux i686 plug-ins" ;;
    ostrel-bridge-win*) echo "bridge for Windows plug-ins (wine)" ;;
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
