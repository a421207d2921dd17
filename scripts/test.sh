#!/usr/bin/env bash
# Installs what is missing, checks that the code is in the house style
# (scripts/format.sh formats it), then builds and tests every target in turn:
# Linux x86_64, Linux i686 under qemu, Windows x64 under wine64 and
# Windows x86 under wine; then the native suite again under AddressSanitizer
# with UndefinedBehaviorSanitizer (and the fuzzers, a minute each), under
# ThreadSanitizer, and under valgrind memcheck.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/format.sh --check
for preset in native linux32 win64 win32 asan tsan memcheck; do
  echo "=== $preset"
  cmake --workflow --preset "$preset"
done
echo "all targets passed"
