#!/usr/bin/env bash
# Installs what is missing, checks that the code is in the house style
# (scripts/format.sh formats it), then builds and tests every target in turn:
# Linux i686 under qemu, Windows x64 under wine64 and Windows x86 under wine,
# then Linux x86_64 (and the static checks of scripts/tidy.sh on it), whose
# tools take the plug-ins and bridges the others built; then the native suite again under AddressSanitizer with
# UndefinedBehaviorSanitizer (and the fuzzers, half a minute each), under
# ThreadSanitizer, and (the native build's own test programs) under valgrind
# memcheck.
#   scripts/test.sh            everything, as CI runs it
#   scripts/test.sh --quick    the format check and the native target alone
set -euo pipefail
cd "$(dirname "$0")/.."
presets=(linux32 win64 win32 native asan tsan memcheck)
case "${1:-}" in
  --quick) presets=(native) ;;
  "") ;;
  *) echo "usage: scripts/test.sh [--quick]" >&2; exit 2 ;;
esac
scripts/setup.sh
scripts/format.sh --check
for preset in "${presets[@]}"; do
  echo "=== $preset"
  cmake --workflow --preset "$preset"
  if [ "$preset" = native ] && [ "${1:-}" != --quick ]; then
    echo "=== static checks"
    scripts/tidy.sh
  fi
done
if [ "${1:-}" = --quick ]; then
  echo "the native target passed (a quick run: the other targets did not run)"
else
  echo "all targets passed"
fi
