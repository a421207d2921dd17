#!/usr/bin/env bash
# Formats every C++ file of the project in the house style (.clang-format),
# or, with --check, lists the files that are not and fails. The style is
# clang-format 14's, the version Debian 12 ships: other versions format
# some lines differently, so no other is used.
#   scripts/format.sh [--check]
set -euo pipefail
cd "$(dirname "$0")/.."
format=clang-format-14
if ! command -v "$format" >/dev/null; then
  echo "format: $format (Debian 12's clang-format) is needed: scripts/setup.sh installs it" >&2
  exit 2
fi
# The starter's templates hold placeholders, not C++ yet.
mapfile -t files < <(git ls-files '*.cpp' '*.h' ':!starter/template')
if [ "${1:-}" = --check ]; then
  unformatted=()
  # One run over every file answers whether all are in the style; only when
  # one is not does a run per file say which.
  if ! "$format" --dry-run -Werror "${files[@]}" >/dev/null 2>&1; then
    for file in "${files[@]}"; do
      "$format" --dry-run -Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
    done
  fi
  if [ ${#unformatted[@]} -gt 0 ]; then
    echo "format: not in the house style: ${unformatted[*]}" >&2
    echo "format: run scripts/format.sh to format them" >&2
    exit 1
  fi
  echo "format: ${#files[@]} files in the house style ($("$format" --version | grep -o 'version [0-9.]*'))"
else
  "$format" -i "${files[@]}"
fi
