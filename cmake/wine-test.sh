#!/bin/sh
# Starts a test program under Wine for ctest and test discovery (the
# emulator of the Windows build's tests):
#   wine-test.sh PREFIX PROGRAM.exe [ARGUMENTS...]
# About once in a few thousand starts, Wine ends a program with a failure
# status before it has run any of its code, having written nothing at all
# (seen with one wineserver kept for the whole run). A test program writes
# its first line before any test runs, so such an end is started once more,
# saying so on standard error; any failure after the program has written
# something stands. Each stream is kept in a file and printed at the end.
prefix=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
run() {
    "$here/wine-run.sh" "$prefix" "$@" >"$out" 2>"$err"
}
run "$@"
status=$?
if [ "$status" != 0 ] && [ ! -s "$out" ] && [ ! -s "$err" ]; then
    echo "wine-test.sh: Wine ended $1 with status $status before it wrote anything; starting it once more" >&2
    run "$@"
    status=$?
fi
cat "$out"
cat "$err" >&2
exit "$status"
