#!/usr/bin/env bash
# Bash completion of the tools, as bash-completion runs it: options from
# each tool's --help, the values the tools list, files elsewhere.
#   completion_test.sh COMPLETION-SCRIPT TOOLS-FOLDER...
set -uo pipefail
source /usr/share/bash-completion/bash_completion
source "$1"
shift
for folder in "$@"; do PATH=$(cd "$folder" && pwd):$PATH; done
compopt() { :; }  # only a live completion may set options

failed=0
# expect WANTED WORD...: completing the last WORD offers exactly WANTED.
expect() {
    local wanted=$1
    shift
    COMP_WORDS=("$@") COMP_CWORD=$(($# - 1)) COMP_LINE="$*" COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _ostrel_tool "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    if [ "${COMPREPLY[*]}" != "$wanted" ]; then
        echo "completing '$*': got '${COMPREPLY[*]}', expected '$wanted'"
        failed=1
    fi
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" && mkdir songs && touch song.wav

expect "--param" ostrel-render --pa
expect "--strictness" ostrel-check --str
expect "--help --version" ostrel-compare --
expect "flac" ostrel-render --type fl
expect "aiff" ostrel-render -t ai
expect "$(ostrel-render --help | sed -n 's/.*output encoding: \(.*\) or \(.*\)$/\1 \2/p' | tr -d ,)" \
    ostrel-render --format ''
expect "warn error" ostrel-render --clip ''
expect "raw" ostrel-render --input-type ''
expect "pcm8 pcm16 pcm24 pcm32" ostrel-render --input-format p
expect "" ostrel-render --remix ''
expect "loading.refuses-version-0 loading.revision loading.record" ostrel-check --only loading.re
expect "cost,realtime.no-allocation cost,realtime.automation cost,realtime" \
    ostrel-check --skip cost,real
expect "songs" ostrel-render -o s
expect "songs song.wav" ostrel-render plugin.so s
expect "" ostrel-render --block-size ''
exit $failed
