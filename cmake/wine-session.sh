#!/bin/sh
# Starts or stops the wine session that a test run shares.
#   wine-session.sh start PREFIX LOADER [SECONDS]
#                                         create PREFIX once, keep a server up
#                                         (until stopped, or SECONDS after its
#                                         last program)
#   wine-session.sh stop PREFIX
# The server and wine's helper processes would hold any pipe they inherit, so
# everything they print goes to a log file beside the prefix.
set -eu
action=$1
export WINEPREFIX=$2
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
log="$WINEPREFIX.log"
case "$action" in
start)
  mkdir -p "$WINEPREFIX"
  /usr/lib/wine/wineserver "-p${4:-}" </dev/null >>"$log" 2>&1 &
  # wine mends a stale folder of its own in /tmp on the way and asks for the
  # command again.
  "$3" wineboot.exe --init </dev/null >>"$log" 2>&1 ||
    "$3" wineboot.exe --init </dev/null >>"$log" 2>&1
  ;;
stop)
  /usr/lib/wine/wineserver -k </dev/null >>"$log" 2>&1 || true
  ;;
*)
  echo "usage: $0 start PREFIX LOADER [SECONDS] | stop PREFIX" >&2
  exit 2
  ;;
esac
