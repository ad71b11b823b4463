#!/usr/bin/env bash
# Measures pgta2jpeg side by side with a reference command, in one run, and
# prints the ratios (ours / reference; below 1 means faster).
#
#   bench/run.sh [PROGRAM] [FOLDER...]
#   bench/run.sh --against OTHER [PROGRAM] [FOLDER...]
#   bench/run.sh --wine [PROGRAM.exe] [FOLDER...]
#   bench/run.sh --against OTHER.exe --wine [PROGRAM.exe] [FOLDER...]
#
# PROGRAM defaults to build/release/pgta2jpeg. Each FOLDER (default: one on
# /dev/shm, which keeps the figures steady, and one under /var/tmp, on disk)
# receives the generated inputs; everything is removed afterwards.
# In a memory-backed folder (tmpfs):
#   folder pass:  1,000 Snapmatic-like files of ~520 KB against `cp -r`
#   many files:   20,000 files, 10,000 of them small Snapmatic files (a
#                 320x180 image, no padding), against `cp -r`
#   many names:   100,000 tiny Snapmatic files (a 64x36 image) against
#                 `cp -r`: the pass keeps every PGTA name of the folder
#                 before it converts, and its peak memory shows what that costs
#   large input:  one 2 GiB file, signature 1 MiB before its end, against
#                 `dd if=FILE of=/dev/null bs=1M`
# On a disk, where the program waits for every output to reach the disk,
# the references do so too, and there are fewer files (BENCH_DISK_FILES,
# default 200, and ten times as many for the many files; the many names
# are measured in memory only, a flush per file being the disk's time):
#   folder pass:  BENCH_DISK_FILES files of ~520 KB against
#                 bench/copy_flush_rename.c (batched), which copies each
#                 image (from where it begins, 292 bytes in, as known
#                 beforehand) and starts its writeback, then, a batch of the
#                 program's bound at a time (tests/batch_bound.sh reads it),
#                 flushes every copy of the batch and then renames each (and
#                 nothing more), and against `cp -r` followed by `sync -f`
#                 of the copy (cp+sync); where cp clones files (XFS, btrfs),
#                 also against `cp -r --reflink=never` and `sync -f` (no-clone)
#   many files:   the mix above, against cp+sync
#   small files:  ten times BENCH_DISK_FILES tiny Snapmatic files (a 64x36
#                 image), against the batched reference and cp+sync (and
#                 no-clone)
#   large input:  as above
# With --against, the reference of every case is OTHER, another build of
# pgta2jpeg (an earlier commit's, say), converting the same inputs: the
# ratio is then that of the two builds, measured in one run.
# With --wine, the Windows build (default build/windows/pgta2jpeg.exe) runs
# the folder pass under Wine against Wine's own `xcopy /Q /Y /I` of the same
# folder (default FOLDER: /dev/shm), with one wineserver kept running for
# the whole measurement and warmed up first, so that no run pays for
# starting Wine's services. Peak memory is then that of the Wine process.
# With --against as well, the reference is OTHER.exe under the same Wine.
# Times are medians of the runs, which go in blocks of four (reference,
# ours, ours, reference; BENCH_PAIRS, default 11, runs of each, rounded up
# to a whole block; BENCH_LARGE_PAIRS, default 5, for the large input and
# BENCH_NAMES_PAIRS, default 3, for the many names), with copies and outputs
# removed before each run, outside the timing; the ratio is the median of
# the blocks' ratios. Peak memory is the maximum resident size of our
# process.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
wine_mode=no
against=
if [ "${1:-}" = --against ]; then
    against=$(realpath "${2:?--against needs a program}")
    shift 2
fi
if [ "${1:-}" = --wine ]; then
    wine_mode=yes
    shift
    program=$(realpath "${1:-$here/../build/windows/pgta2jpeg.exe}")
else
    program=$(realpath "${1:-$here/../build/release/pgta2jpeg}")
fi
shift || true
folders=("$@")
if [ ${#folders[@]} -eq 0 ]; then
    if [ $wine_mode = yes ]; then folders=(/dev/shm); else folders=(/dev/shm /var/tmp); fi
fi
files=${BENCH_FILES:-1000}
disk_files=${BENCH_DISK_FILES:-200}
pairs=${BENCH_PAIRS:-11}
large_pairs=${BENCH_LARGE_PAIRS:-5}
names_pairs=${BENCH_NAMES_PAIRS:-3}

for tool in cjpeg /usr/bin/time cc; do
    command -v "$tool" >/dev/null || { echo "needs $tool (apt-get install libjpeg-turbo-progs time gcc)" >&2; exit 2; }
done
tools=$(mktemp -d)
trap 'rm -rf "$tools"' EXIT
copy_flush_rename=$tools/copy_flush_rename
cc -O2 -o "$copy_flush_rename" "$here/copy_flush_rename.c"
. "$here/../tests/batch_bound.sh"
read_batch_bound "$here/.."

now() { echo "${EPOCHREALTIME/./}"; }  # microseconds

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

peak_kib() { /usr/bin/time -f %M -o "$1.rss" "${@:2}" >/dev/null 2>&1; cat "$1.rss"; }

# One Snapmatic-like file: 292 bytes of header, a real 960x536 JFIF JPEG,
# zeros up to 512 KiB, then small tagged metadata blocks.
make_template() {
    local dir=$1 width=${2:-960} height=${3:-536} padded=${4:-yes}
    awk -v w="$width" -v h="$height" 'BEGIN { srand(7); printf "P6\n%d %d\n255\n", w, h;
                 for (y = 0; y < h; y++) for (x = 0; x < w; x++)
                     printf "%c%c%c", (x + y) % 256, (x * y) % 251, int(rand() * 256) }' > "$dir/image.ppm"
    cjpeg -quality 90 "$dir/image.ppm" > "$dir/image.jpg"
    {
        printf 'PGTA'; head -c 288 /dev/zero | tr '\0' '\1'
        cat "$dir/image.jpg"
    } > "$dir/template"
    [ "$padded" = no ] || truncate -s 524288 "$dir/template"
    { printf 'JSON\0\0\0\x40{"loc":{"x":1.5,"y":-2.25},"area":"DOWNTOWN","time":1700000000}   ';
      printf 'TITL\0\0\0\x10Sunset at pier ';
      printf 'DESC\0\0\0\x04    JEND'; } >> "$dir/template"
    rm "$dir/image.ppm"
}

# How our program is started, and the two commands a folder pass compares:
# `reference FROM TO` copies the folder, `ours FOLDER` converts it.
# `durable_reference FROM TO` and `flush_reference FROM TO` are the
# references on a disk: the copy made durable, and the least a durable
# conversion does per file.
run_program=("$program")
reference() { cp -r "$1" "$2"; }
durable_reference() { cp -r "$1" "$2" && sync -f "$2"; }
unshared_durable_reference() { cp -r --reflink=never "$1" "$2" && sync -f "$2"; }
# The image's offset, and the program's bound of a batch.
flush_reference() {
    (cd "$1" && "$copy_flush_rename" 292 "$files_per_batch" "$mib_per_batch" >/dev/null)
}
ours() { (cd "$1" && "${run_program[@]}" >/dev/null); }

if [ -n "$against" ]; then
    reference() { (cd "$1" && "$against" >/dev/null); }
    durable_reference() { reference "$@"; }
    unshared_durable_reference() { reference "$@"; }
    flush_reference() { reference "$@"; }
fi
if [ $wine_mode = yes ]; then
    WINEPREFIX=$(realpath -m "${BENCH_WINEPREFIX:-$here/../build/windows/wineprefix}")
    export WINEPREFIX
    wine_run=$here/../cmake/wine-run.sh
    "$wine_run" "$WINEPREFIX" --init
    run_program=("$wine_run" "$WINEPREFIX" "$program")
    wineserver=/usr/lib/wine/wineserver
    [ -x "$wineserver" ] || wineserver=wineserver
    # One wineserver for every run: our own, ended with the measurement, or
    # one already running for the prefix (a test run's, say), left running.
    server_status=0
    "$wineserver" -p || server_status=$?
    case $server_status in
        0) trap '"$wineserver" -k 2>/dev/null || true; rm -rf "$tools"' EXIT ;;
        2) echo "bench: using the wineserver already running for $WINEPREFIX and leaving it running;" \
                "if it is not persistent (wineserver -p) it may exit between runs: end it with" \
                "WINEPREFIX=$WINEPREFIX $wineserver -k, then measure again" >&2 ;;
        *) echo "bench: '$wineserver -p' failed (status $server_status) for $WINEPREFIX" >&2; exit 2 ;;
    esac
    windows_path() { local path=$1; echo "Z:${path//\//\\}"; }
    reference() {
        "$wine_run" "$WINEPREFIX" xcopy /Q /Y /I "$(windows_path "$1")" "$(windows_path "$2")" >/dev/null
    }
    if [ -n "$against" ]; then
        reference() { (cd "$1" && "$wine_run" "$WINEPREFIX" "$against" >/dev/null); }
    fi
    # Warm up: Wine's services start with the first programs run.
    warm=$(mktemp -d)
    printf 'x' > "$warm/PGTAwarm"
    reference "$warm" "$warm/copy"
    ours "$warm"
    rm -rf "$warm"
fi

# time_blocks COUNT PREPARE REFERENCE OURS: times the two commands (shell
# text, run with eval) COUNT times each, PREPARE run before every run,
# untimed, and fills refs and ours (microseconds) and ratios. The run that
# comes second tends to be faster (the machine's state after the first), so
# the runs go in blocks of four: reference, ours, ours, reference; a block's
# ratio is ours / reference over its four runs, which have both places.
time_blocks() {
    local count=$1 prepare=$2 t0 t1 block ref_us ours_us
    refs=() ours=() ratios=()
    timed() { "$prepare"; t0=$(now); eval "$1"; t1=$(now); echo $((t1 - t0)); }
    for ((block = 0; block < (count + 1) / 2; block++)); do
        local r1 o1 o2 r2
        r1=$(timed "$3"); o1=$(timed "$4"); o2=$(timed "$4"); r2=$(timed "$3")
        refs+=("$r1" "$r2") ours+=("$o1" "$o2")
        ref_us=$((r1 + r2)) ours_us=$((o1 + o2))
        ratios+=("$(awk -v a="$ours_us" -v b="$ref_us" 'BEGIN { printf "%.3f", a / b }')")
    done
}

# copies FILE FOLDER PREFIX COUNT: COUNT copies of FILE in FOLDER, named
# PREFIX and a number of seven digits, written by tee a few hundred at a time.
copies() {
    local file=$1 folder=$2 prefix=$3 count=$4
    [ "$count" -gt 0 ] || return 0
    seq -f "$folder/$prefix%07g" 0 $((count - 1)) |
        xargs -d '\n' -n 500 sh -c 'file=$1; shift; tee "$@" < "$file" > /dev/null' sh "$file"
}

# bench_folder BASE LABEL PAIRS COUNT OTHERS REFERENCE [TEMPLATE ARGS]:
# COUNT Snapmatic files and OTHERS files that are not, against REFERENCE
# (a function: reference, durable_reference or flush_reference).
bench_folder() {
    local base=$1 label=$2 runs=$3 count=$4 others=$5 against_command=$6 work
    shift 6
    work=$(mktemp -d "$base/pgta2jpeg-bench-XXXXXX")
    make_template "$work" "$@"
    head -c 2000 "$work/template" > "$work/other"
    mkdir "$work/in"
    copies "$work/template" "$work/in" PGTA "$count"
    copies "$work/other" "$work/in" other "$others"
    # Each run meets the inputs alone: no copy, no outputs of the run before.
    fresh() {
        rm -rf "$work/copy"
        find "$work/in" -name '*_img.jpeg' -delete
        sync -f "$work" 2>/dev/null || true
    }
    time_blocks "$runs" fresh "$against_command \"\$work/in\" \"\$work/copy\"" 'ours "$work/in"'
    fresh
    local rss converted
    rss=$(cd "$work/in" && peak_kib "$work/peak" "${run_program[@]}")
    converted=$(find "$work/in" -name '*_img.jpeg' | wc -l)
    printf '%-34s %-10s %9.3f s %9.3f s %7s %9s KiB  (%d outputs)\n' "$label" "$base" \
        "$(printf '%s\n' "${ours[@]}" | median | awk '{ print $1 / 1e6 }')" \
        "$(printf '%s\n' "${refs[@]}" | median | awk '{ print $1 / 1e6 }')" \
        "$(printf '%s\n' "${ratios[@]}" | median | awk '{ printf "%.3f", $1 }')" "$rss" "$converted"
    rm -rf "$work"
}

large_reference() {
    if [ -n "$against" ]; then reference "$1"; else dd if="$1/PGTAlarge" of=/dev/null bs=1M status=none; fi
}

bench_large() {
    local base=$1 work
    work=$(mktemp -d "$base/pgta2jpeg-bench-XXXXXX")
    make_template "$work"
    # Random bytes (a 0xFF every 256 bytes on average: many candidate starts),
    # then the Snapmatic image 1 MiB before the end.
    head -c $((1 << 20)) /dev/urandom > "$work/block"
    mkdir "$work/in"
    { for ((i = 0; i < 2047; i++)); do cat "$work/block"; done
      head -c $((1 << 20)) "$work/template"; } > "$work/in/PGTAlarge"
    fresh() { rm -f "$work/in/"*_img.jpeg; }
    time_blocks "$large_pairs" fresh 'large_reference "$work/in"' 'ours "$work/in"'
    fresh
    local rss
    rss=$(cd "$work/in" && peak_kib "$work/peak" "${run_program[@]}")
    printf '%-34s %-10s %9.3f s %9.3f s %7s %9s KiB\n' "large: 2 GiB input" "$base" \
        "$(printf '%s\n' "${ours[@]}" | median | awk '{ print $1 / 1e6 }')" \
        "$(printf '%s\n' "${refs[@]}" | median | awk '{ print $1 / 1e6 }')" \
        "$(printf '%s\n' "${ratios[@]}" | median | awk '{ printf "%.3f", $1 }')" "$rss"
    rm -rf "$work"
}

# Where cp clones a file instead of copying its bytes (as our program's
# copy in the kernel does too), a copy that writes them is measured as well.
clones() { case $(stat -f -c %T "$1") in xfs | btrfs) true ;; *) false ;; esac; }

memory_backed() { [ "$(stat -f -c %T "$1")" = tmpfs ] || [ "$(stat -f -c %T "$1")" = ramfs ]; }

printf '%-34s %-10s %11s %11s %7s %13s\n' "case" "folder" "pgta2jpeg" "reference" "ratio" "peak memory"
if [ $wine_mode = yes ]; then
    for folder in "${folders[@]}"; do
        bench_folder "$folder" "wine: $files files" "$pairs" "$files" 0 reference
    done
    if [ -n "$against" ]; then
        echo "reference: $against under the same Wine; both under one running wineserver"
    else
        echo "reference: xcopy /Q /Y /I under the same Wine; both under one running wineserver"
    fi
    exit 0
fi
for folder in "${folders[@]}"; do
    if memory_backed "$folder"; then
        bench_folder "$folder" "folder: $files files" "$pairs" "$files" 0 reference
    else
        bench_folder "$folder" "folder: $disk_files files, batched" "$pairs" "$disk_files" 0 flush_reference
        bench_folder "$folder" "folder: $disk_files files, cp+sync" "$pairs" "$disk_files" 0 durable_reference
        if clones "$folder"; then
            bench_folder "$folder" "folder: $disk_files files, no-clone" "$pairs" "$disk_files" 0 \
                unshared_durable_reference
        fi
    fi
done
for folder in "${folders[@]}"; do
    if memory_backed "$folder"; then
        bench_folder "$folder" "many: 20000 files" "$pairs" 10000 10000 reference 320 180 no
    else
        bench_folder "$folder" "many: $((disk_files * 10)) files, cp+sync" "$pairs" \
            $((disk_files * 5)) $((disk_files * 5)) durable_reference 320 180 no
        bench_folder "$folder" "small: $((disk_files * 10)) files, batched" "$pairs" \
            $((disk_files * 10)) 0 flush_reference 64 36 no
        bench_folder "$folder" "small: $((disk_files * 10)) files, cp+sync" "$pairs" \
            $((disk_files * 10)) 0 durable_reference 64 36 no
        if clones "$folder"; then
            bench_folder "$folder" "small: $((disk_files * 10)) files, no-clone" "$pairs" \
                $((disk_files * 10)) 0 unshared_durable_reference 64 36 no
        fi
    fi
done
for folder in "${folders[@]}"; do
    memory_backed "$folder" || continue
    bench_folder "$folder" "names: 100000 files" "$names_pairs" 100000 0 reference 64 36 no
done
for folder in "${folders[@]}"; do bench_large "$folder"; done
if [ -n "$against" ]; then
    echo "reference: $against, converting the same inputs"
else
    echo "reference: cp -r for the folder passes in memory; on a disk, copy_flush_rename.c (batched),"
    echo "cp -r then sync -f (cp+sync) and, where cp clones, cp -r --reflink=never then sync -f"
    echo "(no-clone); dd bs=1M to /dev/null for the large input"
fi
