#!/bin/sh
# Starts or stops the wine session that a test run shares.
#   wine-session.sh start PREFIX LOADER   create PREFIX once, keep a server up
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
  /usr/lib/wine/wineserver -p </dev/null >>"$log" 2>&1 &
  "$3" wineboot.exe --init </dev/null >>"$log" 2>&1
  ;;
stop)
  /usr/lib/wine/wineserver -k </dev/null >>"$log" 2>&1 || true
  ;;
*)
  echo "usage: $0 start PREFIX LOADER | stop PREFIX" >&2
  exit 2
  ;;
esac
