#!/bin/sh
# The framework as a newcomer meets it: this build's part of the package
# installed into a scratch prefix, a new effect written by the starter in a
# folder of its own, built against the installed package for this target,
# and put through ostrel-check at strictness 10 by the project's own test.
#   starter_test.sh BUILD PRESET
set -eu
build=$1
preset=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build" --component sdk --prefix "$scratch/prefix" >/dev/null
"$scratch/prefix/bin/ostrel-new-effect" widener "$scratch/widener"
cd "$scratch/widener"
cmake --workflow --preset "$preset"
