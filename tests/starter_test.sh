#!/bin/sh
# The framework as a newcomer meets it: the Debian packages (the tools, the
# framework, and the 32-bit bridge if given) installed into a scratch root,
# which the new project finds through CMAKE_PREFIX_PATH alone; a new effect
# written by the installed starter; built, unit tested and put through the
# installed ostrel-check for every target whose bridge is installed (Linux
# x86_64 always). On Linux x86_64 also: the check passes and prints the
# NOTE on the placeholder identifier; NOTES_FAIL fails the test on that
# NOTE; an identifier of the developer's own passes it with no NOTE; the
# unit test fails a process that writes over its outputs; pkg-config's
# flags build a plug-in; the Windows toolchain names the variable it lacks.
#   starter_test.sh WINEPREFIX DEB...
set -eu
export OSTREL_WINEPREFIX=$1
shift
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for deb in "$@"; do
  dpkg -x "$deb" "$scratch/root"
done
usr=$scratch/root/usr
"$usr/bin/ostrel-new-effect" widener "$scratch/widener"
cd "$scratch/widener"
export CMAKE_PREFIX_PATH="$usr"

# Output goes to a file, not a pipe: wine leaves processes holding a pipe.
workflow() {
  status=0
  cmake --workflow --preset "$1" >"$scratch/out" 2>&1 || status=$?
  cat "$scratch/out"
  return $status
}
fail() {
  echo "starter_test: $*" >&2
  exit 1
}

workflow native
note='widener.check: NOTE  loading.record  the identifier is "ToDo", the starter'"'"'s placeholder'
grep -qF "$note" "$scratch/out" || fail "no NOTE on the placeholder identifier after a passing check"
for target in linux32:ostrel-bridge-i686 win32:ostrel-bridge-win32.exe win64:ostrel-bridge-win64.exe; do
  preset=${target%%:*}
  if [ -e "$usr/lib/ostrel/${target#*:}" ]; then
    workflow "$preset"
  else
    echo "starter_test: $preset left out: its bridge was not built, so no package holds it"
  fi
done

sed -i 's/^ostrel_add_check(widener)$/ostrel_add_check(widener STRICTNESS 1 NOTES_FAIL)/' CMakeLists.txt
if workflow native; then
  fail "NOTES_FAIL: the check passed with a NOTE"
fi

sed -i 's/setUniqueID(kPlaceholderUniqueID)/setUniqueID(fourCharCode("Wdn1"))/' src/effect.cpp
workflow native
! grep -q "NOTE" "$scratch/out" || fail "a NOTE with the identifier chosen"

sed -i 's/out += value;/out = value;/' src/effect.cpp
if workflow native; then
  fail "the unit test passed a process that writes over its outputs"
fi
grep -q "process must add to the outputs: failed" "$scratch/out" || fail "the unit test did not say why"

# Without CMake: what pkg-config gives builds a plug-in the checker passes.
sed -i 's/out = value;/out += value;/' src/effect.cpp
export PKG_CONFIG_PATH="$usr/share/pkgconfig"
framework=$(for file in $(pkg-config --variable=sources ostrel); do
  printf '%s/%s ' "$(pkg-config --variable=sourcedir ostrel)" "$file"
done)
# shellcheck disable=SC2046,SC2086
g++ -shared -fPIC $(pkg-config --cflags ostrel) src/effect.cpp src/entry.cpp $framework \
  "-Wl,--version-script=$(pkg-config --variable=exports ostrel)" -o "$scratch/by-hand.so"
"$usr/bin/ostrel-check" --strictness 1 "$scratch/by-hand.so" >"$scratch/out" 2>&1 ||
  fail "a plug-in built with pkg-config's flags: $(cat "$scratch/out")"

status=0
OSTREL_MINGW_ARCH="" cmake -S . -B "$scratch/no-arch" --toolchain cmake/toolchain-mingw.cmake \
  >"$scratch/out" 2>&1 || status=$?
[ $status -ne 0 ] && grep -q "OSTREL_MINGW_ARCH is not set" "$scratch/out" ||
  fail "the Windows toolchain without OSTREL_MINGW_ARCH: $(cat "$scratch/out")"
