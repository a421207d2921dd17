#!/bin/sh
# Builds the plug-in a second time from the same source in another folder,
# with the same settings, and compares it byte for byte with the one built
# in the test's own tree: no time stamp, build path or other accident of the
# build may reach the binary.
#   check_reproducible.sh SOURCE PLUGIN WORK-FOLDER [CMAKE-SETTINGS...]
set -eu
source=$1
plugin=$2
work=$3
shift 3
rm -rf "$work"
tree="$work/a/folder/of/another/depth"
cmake -S "$source" -B "$tree" -G Ninja -DOSTREL_TESTS=OFF -DOSTREL_BENCH=OFF "$@" >"$work.log" 2>&1 ||
  { cat "$work.log"; exit 1; }
cmake --build "$tree" --target tessaro >>"$work.log" 2>&1 || { cat "$work.log"; exit 1; }
again="$tree/effect/$(basename "$plugin")"
if cmp "$plugin" "$again"; then
  echo "$(basename "$plugin"): the same $(wc -c <"$plugin") bytes from two build folders"
  rm -rf "$work" "$work.log"
else
  echo "$(basename "$plugin") differs between two builds of the same source:" >&2
  cmp -l "$plugin" "$again" | head -20 >&2
  exit 1
fi
