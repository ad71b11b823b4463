#!/bin/sh
# Keeps one wineserver running for a prefix, so that programs started one
# after another under Wine never meet a server that is just exiting because
# it was idle (they then fail with "wine client error ... Connection reset
# by peer"):
#   wine-server.sh start PREFIX   (creates the prefix first when needed)
#   wine-server.sh stop PREFIX    (ends the server and every Wine process of the prefix)
set -eu
action=$1 prefix=$(realpath -m "$2")
here=$(cd "$(dirname "$0")" && pwd)
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
server=/usr/lib/wine/wineserver
[ -x "$server" ] || server=wineserver
stop() {
    "$server" -k 2>/dev/null || true
    "$server" -w 2>/dev/null || true
}
case $action in
    start)
        "$here/wine-run.sh" "$prefix" --init
        stop  # a server left by an earlier run, or one still idling after the build
        # In a session of its own, with none of the caller's streams: ctest
        # waits until every process holding a test's pipes has gone.
        setsid "$server" -p </dev/null >/dev/null 2>&1
        # Wine's own services start with the first program: start them now,
        # the same way, so that no test's program starts them with its pipes.
        setsid "$here/wine-run.sh" "$prefix" cmd /c exit </dev/null >/dev/null 2>&1
        ;;
    stop) stop ;;
    *) echo "usage: wine-server.sh start|stop PREFIX" >&2; exit 2 ;;
esac
