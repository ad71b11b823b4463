#!/bin/sh
# The order of the system calls that make outputs durable, as strace sees
# it: flush_order.sh PROGRAM
# Runs PROGRAM on a folder of many Snapmatic files and fails unless every
# rename of a temporary file onto an output name comes after a successful
# fsync or fdatasync of that same file, and a successful flush of the folder
# comes after the last rename. Exit status 77 (skipped) without strace, or
# where strace cannot trace.
set -eu
program=$(realpath "$1")
if ! command -v strace >/dev/null || ! strace -f -o /dev/null true 2>/dev/null; then
    echo "strace is not installed or cannot trace here"
    exit 77
fi
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
files=100
i=0
while [ $i -lt $files ]; do
    # A header, then the signature and some image bytes.
    { printf 'header%04d' $i; printf '\377\330\377\340\000\020JFIF\000\001'; head -c 4096 /dev/urandom; } \
        >"$folder/PGTA$i"
    i=$((i + 1))
done
# A sanitized build's leak check cannot run under ptrace; the other tests
# of that build check for leaks.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
(cd "$folder" && strace -f -y -qq -o "$folder.trace" \
    -e trace=fsync,fdatasync,rename,renameat,renameat2 "$program" >/dev/null)
trap 'rm -rf "$folder" "$folder.trace"' EXIT
# strace -y shows each descriptor with its path: fsync(5</dir/.pgta-ab12cd>) = 0
# and renameat(3</dir>, ".pgta-ab12cd", 3</dir>, "PGTA1_img.jpeg") = 0.
awk -v folder="$(realpath "$folder")" -v files=$files '
    { sub(/^[0-9]+ +/, "") }
    /^(fsync|fdatasync)\(/ && / = 0$/ {
        path = $0; sub(/^[a-z]+\([0-9]+</, "", path); sub(/>\).*/, "", path)
        flushed[path] = 1
        if (path == folder && renames > 0) folderFlushedAfterLast = 1
        next
    }
    /^rename/ && / = 0$/ {
        line = $0
        if (!match(line, /<[^>]*>, "[^"]*"/)) next
        part = substr(line, RSTART + 1, RLENGTH - 1)
        dir = part; sub(/>.*/, "", dir)
        name = part; sub(/^[^"]*"/, "", name); sub(/"$/, "", name)
        if (name !~ /^\.pgta-/) next
        renames++
        folderFlushedAfterLast = 0
        if (!((dir "/" name) in flushed)) {
            print "renamed before it was flushed: " dir "/" name
            failed = 1
        }
    }
    END {
        if (renames != files) { print "expected " files " renames of temporary files, saw " renames; failed = 1 }
        if (!folderFlushedAfterLast) { print "the folder was not flushed after the last rename"; failed = 1 }
        if (failed) exit 1
        print renames " outputs, each flushed before its rename, then the folder"
    }' "$folder.trace"
