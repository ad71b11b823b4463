#!/bin/sh
# Runs a Windows program under Wine in the given prefix, quietly:
#   wine-run.sh PREFIX PROGRAM.exe [ARGUMENTS...]
#   wine-run.sh PREFIX --init        (only create the prefix)
# Creates the prefix first if it does not exist yet, so that Wine's own
# start-up lines never mix with the program's output.
prefix=$1
shift
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=wine64
if [ ! -f "$prefix/system.reg" ]; then
    mkdir -p "$prefix"
    "$wine" wineboot --init >/dev/null 2>&1
    wineserver -w 2>/dev/null || /usr/lib/wine/wineserver -w 2>/dev/null || true
fi
[ "${1:-}" = --init ] && exit 0
exec "$wine" "$@"
