#!/bin/sh
# The framework as a newcomer meets it: this build's part of the package
# installed into a scratch prefix, a new effect written by the starter in a
# folder of its own, built against the installed package for this target,
# and put through ostrel-check at strictness 10 by the project's own test,
# which passes and prints the NOTE on the placeholder identifier. Then, at
# strictness 1: NOTES_FAIL fails the test on that NOTE, and an identifier
# of the developer's own passes it with no NOTE.
#   starter_test.sh BUILD PRESET
set -eu
build=$1
preset=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build" --component sdk --prefix "$scratch/prefix" >/dev/null
"$scratch/prefix/bin/ostrel-new-effect" widener "$scratch/widener"
cd "$scratch/widener"

# Output goes to a file, not a pipe: wine leaves processes holding a pipe.
workflow() {
  status=0
  cmake --workflow --preset "$preset" >"$scratch/out" 2>&1 || status=$?
  cat "$scratch/out"
  return $status
}
fail() {
  echo "starter_test: $*" >&2
  exit 1
}

workflow
note='widener.check: NOTE  loading.record  the identifier is "ToDo", the starter'"'"'s placeholder'
grep -qF "$note" "$scratch/out" || fail "no NOTE on the placeholder identifier after a passing check"

sed -i 's/^ostrel_add_check(widener)$/ostrel_add_check(widener STRICTNESS 1 NOTES_FAIL)/' CMakeLists.txt
if workflow; then
  fail "NOTES_FAIL: the check passed with a NOTE"
fi

sed -i 's/setUniqueID(kPlaceholderUniqueID)/setUniqueID(fourCharCode("Wdn1"))/' src/effect.cpp
workflow
! grep -q "NOTE" "$scratch/out" || fail "a NOTE with the identifier chosen"
