#!/usr/bin/env bash
# The order of the system calls that make outputs durable, as strace sees
# it: flush_order.sh PROGRAM, or flush_order.sh PROGRAM.exe WINE_PREFIX
# Runs PROGRAM on two folders of Snapmatic files, 100 small ones, whose
# batches the count of files ends, and 24 of 3 MiB, whose batches their
# bytes end. Fails unless, in each:
#   - every rename of a temporary file onto an output name comes after a
#     successful fsync or fdatasync of that same file;
#   - the outputs are flushed and renamed a batch at a time: every flush of
#     the batch, then every rename, each batch but the last as large as the
#     program's bound (tests/batch_bound.sh) allows, so that a flush of a
#     temporary file follows a rename once per batch, not once per file;
#   - a successful flush of the folder comes after the last rename.
# The Windows program runs under Wine, whose server makes the renames: it
# runs in a prefix of its own (a copy of WINE_PREFIX made of links), so
# that its server starts under strace too.
# Exit status 77 (skipped) without strace, or where strace cannot trace.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tests/batch_bound.sh"
read_batch_bound "$root"
program=$(realpath "$1")
if ! command -v strace >/dev/null || ! strace -f -o /dev/null true 2>/dev/null; then
    echo "strace is not installed or cannot trace here"
    exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# A sanitized build's leak check cannot run under ptrace; the other tests
# of that build check for leaks.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
run=("$program")
case $program in
    *.exe)
        # The server of the tests' own prefix may be rewriting a file of it.
        prefix=$(realpath "${2:?the Windows program needs a Wine prefix}")
        cp -as "$prefix" "$scratch/prefix" 2>/dev/null ||
            { rm -rf "$scratch/prefix"; sleep 1; cp -as "$prefix" "$scratch/prefix"; }
        trap '"$root/cmake/wine-server.sh" stop "$scratch/prefix" || true; rm -rf "$scratch"' EXIT
        run=("$root/cmake/wine-run.sh" "$scratch/prefix" "$program")
        ;;
esac

# check_case FILES OUTPUT_BYTES: FILES inputs, each a header, then the
# signature and random bytes, OUTPUT_BYTES of output in all.
check_case() {
    local files=$1 size=$2 folder i
    folder=$(mktemp -d "$scratch/folder-XXXXXX")
    for ((i = 0; i < files; i++)); do
        { printf 'header%04d' $i; printf '\377\330\377\340\000\020JFIF\000\001'
          head -c $((size - 12)) /dev/urandom; } >"$folder/PGTA$i"
    done
    local status=0
    (cd "$folder" && strace -f -y -qq -o "$folder.trace" \
        -e trace=fsync,fdatasync,rename,renameat,renameat2 "${run[@]}" >"$folder.out") || status=$?
    if [ $status != 0 ]; then
        echo "$files files: the program ended with status $status after $(wc -l <"$folder.out") lines"
        return 1
    fi
    # The files of a batch: the bound's count, or as many as reach its bytes.
    local per_batch=$(((mib_per_batch * 1048576 + size - 1) / size))
    [ "$per_batch" -le "$files_per_batch" ] || per_batch=$files_per_batch
    # strace -y shows each descriptor with its path: fsync(5</dir/.pgta-ab12cd>) = 0
    # and renameat(3</dir>, ".pgta-ab12cd", 3</dir>, "PGTA1_img.jpeg") = 0;
    # Wine's server renames by path: rename("/dir/.pgta-ab12cd", "...") = 0.
    awk -v folder="$(realpath "$folder")" -v files="$files" -v per_batch="$per_batch" \
        -v label="$files files of $size bytes" '
        { sub(/^[0-9]+ +/, "") }
        /^(fsync|fdatasync)\(/ && / = 0$/ {
            path = $0; sub(/^[a-z]+\([0-9]+</, "", path); sub(/>\).*/, "", path)
            flushed[path] = 1
            if (path == folder && renames > 0) folderFlushedAfterLast = 1
            if (substr(path, length(folder) + 1, 7) == "/.pgta-" && run > 0) {
                runs[++batches] = run
                run = 0
            }
            next
        }
        /^rename/ && / = 0$/ {
            line = $0
            if (match(line, /^rename\("[^"]*"/)) {
                dir = substr(line, RSTART + 8, RLENGTH - 9)
                name = dir; sub(/.*\//, "", name); sub(/\/[^\/]*$/, "", dir)
            } else if (match(line, /<[^>]*>, "[^"]*"/)) {
                part = substr(line, RSTART + 1, RLENGTH - 1)
                dir = part; sub(/>.*/, "", dir)
                name = part; sub(/^[^"]*"/, "", name); sub(/"$/, "", name)
            } else next
            if (name !~ /^\.pgta-/) next
            renames++
            run++
            folderFlushedAfterLast = 0
            if (!((dir "/" name) in flushed)) {
                if (++early <= 3) print label ": renamed before it was flushed: " dir "/" name
                failed = 1
            }
        }
        END {
            if (run > 0) runs[++batches] = run
            if (renames != files) {
                print label ": expected " files " renames of temporary files, saw " renames
                failed = 1
            }
            expected = int((files + per_batch - 1) / per_batch)
            if (batches != expected) {
                print label ": a flush of a temporary file followed a rename " batches - 1 \
                      " times, where batches of " per_batch " make it " expected - 1
                failed = 1
            }
            left = files
            for (i = 1; i <= batches && i <= expected; i++) {
                want = left < per_batch ? left : per_batch
                if (runs[i] != want) {
                    print label ": batch " i " renamed " runs[i] " outputs, not " want
                    failed = 1
                }
                left -= want
            }
            if (!folderFlushedAfterLast) {
                print label ": the folder was not flushed after the last rename"
                failed = 1
            }
            if (failed) exit 1
            print label ": " renames " outputs in " batches " batches of at most " per_batch \
                  ", each flushed before its rename, then the folder"
        }' "$folder.trace"
}

status=0
check_case 100 4108 || status=1
check_case 24 $((3 << 20)) || status=1
exit $status
