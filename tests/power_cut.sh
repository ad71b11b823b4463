#!/usr/bin/env bash
# Cuts the power under a run, the way file-system test suites do: the
# shutdown ioctl on a small loop-mounted ext4 or XFS image (`xfs_io -x -c
# 'shutdown -f'` commits the journal first and then stops the file system;
# without -f the changes not yet committed are lost too), then unmount and
# mount again. Each case starts from a fresh file system holding a batch
# and a half of Snapmatic files. After every crash each file under an
# output name must hold its whole image, byte for byte (.pgta- files may be
# left, no more than a batch), and:
#
#   - a crash after the first, the middle and the last report line of a
#     run, with the journal committed: every output reported is there;
#     without the commit, whatever is there is whole;
#   - a crash right after the program has ended, without the commit: every
#     output reported is there;
#   - a crash in the middle of a second run, without the commit: every
#     output of the first run is still there.
#
# The Linux program runs, and the Windows one under Wine through a Z: path
# where it is built and wine64 is installed. As root; it installs xfsprogs
# where it is missing, and skips, saying why, where nothing can be mounted.
#
#   tests/power_cut.sh [PROGRAM] [PROGRAM.exe]
#       (default build/release/pgta2jpeg and build/windows/pgta2jpeg.exe)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
linux_program=$(realpath -m "${1:-$here/build/release/pgta2jpeg}")
windows_program=$(realpath -m "${2:-$here/build/windows/pgta2jpeg.exe}")
fixture=$here/tests/fixtures/tiny.jpg
. "$here/tests/batch_bound.sh"
read_batch_bound "$here"
# A batch and a half: the first line comes while the second batch is written.
count=$((files_per_batch + files_per_batch / 2))
[ -x "$linux_program" ] || { echo "build first: $linux_program is missing" >&2; exit 2; }

skip_all() { echo "power cut: skipped, $*"; exit 0; }
[ "$(id -u)" = 0 ] || skip_all "needs root to mount"
losetup -f >/dev/null 2>&1 || skip_all "no free loop device"
if ! command -v xfs_io >/dev/null || ! command -v mkfs.xfs >/dev/null; then
    echo "installing xfsprogs"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends xfsprogs >/dev/null
fi

wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || true)
programs=(linux)
if [ ! -f "$windows_program" ]; then
    echo "Windows build: skipped, $windows_program is not built"
elif [ -z "$wine" ]; then
    echo "Windows build: skipped, wine64 is not installed"
else
    programs+=(windows)
fi

scratch=$(mktemp -d /var/tmp/pgta2jpeg-power-cut-XXXXXX)
point=$scratch/mount
folder=$point/photos
wine_prefix=$scratch/wine-prefix
cleanup() {
    umount "$point" 2>/dev/null || umount -l "$point" 2>/dev/null || true
    if [ -d "$wine_prefix" ]; then "$here/cmake/wine-server.sh" stop "$wine_prefix" || true; fi
    rm -rf "$scratch"
}
trap cleanup EXIT
mkdir "$point"

# The inputs, made once: a header, then the image (the real JPEG and bytes
# that differ from file to file, so that a block from another file or one
# never written shows), kept apart as the image each output must hold.
mkdir "$scratch/inputs" "$scratch/images"
for ((i = 0; i < count; i++)); do
    name=PGTA5$((1000 + i))
    { cat "$fixture"; head -c $((200 << 10)) /dev/urandom; } > "$scratch/images/$name"
    { printf 'PGTA'; head -c 288 /dev/urandom; cat "$scratch/images/$name"; } > "$scratch/inputs/$name"
done

if [[ " ${programs[*]} " == *" windows "* ]]; then
    "$here/cmake/wine-server.sh" start "$wine_prefix"
fi

# start_program KIND: starts the program in $folder, its report going to
# the FIFO $scratch/lines; sets $pid.
start_program() {
    rm -f "$scratch/lines"
    mkfifo "$scratch/lines"
    case $1 in
        linux) (cd "$folder" && exec "$linux_program") >"$scratch/lines" 2>/dev/null & ;;
        windows) (cd "$folder" && WINEPREFIX=$wine_prefix WINEDEBUG=-all exec "$wine" "Z:$windows_program") \
                     >"$scratch/lines" 2>/dev/null </dev/null & ;;
    esac
    pid=$!
}

fresh_file_system() {
    local type=$1
    rm -f "$scratch/disk.img"
    case $type in
        ext4) truncate -s 128M "$scratch/disk.img" && mkfs.ext4 -q -F "$scratch/disk.img" ;;
        xfs) truncate -s 320M "$scratch/disk.img" && mkfs.xfs -q "$scratch/disk.img" ;;
    esac
    mount -o loop "$scratch/disk.img" "$point"
    mkdir "$folder"
    cp "$scratch/inputs/"* "$folder/"
    sync -f "$folder"
}

# Mounts the file system again, once the processes that used it have gone.
remount() {
    local tries=0
    until umount "$point" 2>/dev/null; do
        ((++tries < 50)) || { echo "    cannot unmount after the crash" >&2; return 1; }
        sleep 0.1
    done
    mount -o loop "$scratch/disk.img" "$point"
}

# crash COMMIT: stops the file system, with its journal committed first
# when COMMIT is "-f".
crash() {
    xfs_io -x -c "shutdown ${1:-}" "$point"
}

# run_and_crash_after LINES KIND COMMIT: runs the program, and once it has
# printed LINES lines, stops it, crashes the file system and kills it.
# Every line it printed before the crash is kept in $scratch/report.
run_and_crash_after() {
    local lines=$1 kind=$2 commit=$3 line read=0
    : >"$scratch/report"
    start_program "$kind"
    exec 3<"$scratch/lines"
    while ((read < lines)) && IFS= read -r line <&3; do
        printf '%s\n' "$line" >>"$scratch/report"
        read=$((read + 1))
    done
    kill -STOP "$pid" 2>/dev/null || true
    crash "$commit"
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    cat <&3 >>"$scratch/report"
    exec 3<&-
    remount
}

run_to_end() {
    local kind=$1
    start_program "$kind"
    cat "$scratch/lines" >"$scratch/report"
    wait "$pid"
}

# The output names of the inputs that the report says were converted.
reported_outputs() {
    tr -d '\r' <"$scratch/report" | sed -n 's/^"\(.*\)" has been successfully converted into jpeg\.$/\1/p' |
        while IFS= read -r name; do
            case $name in *.*) name=${name%.*} ;; esac
            printf '%s_img.jpeg\n' "$name"
        done
}

# check REQUIRED...: every file under an output name is whole, each
# REQUIRED output name is there, and no more temporary files are left than
# a batch of outputs (files_per_batch). Prints what is there; false otherwise.
check() {
    local whole=0 temporaries=0 file name damaged=() missing=()
    for file in "$folder"/*_img.jpeg; do
        [ -e "$file" ] || continue
        name=$(basename "$file")
        if cmp -s "$file" "$scratch/images/${name%%_img*}"; then
            whole=$((whole + 1))
        else
            damaged+=("$name ($(stat -c %s "$file") bytes)")
        fi
    done
    for name in "$@"; do
        [ -e "$folder/$name" ] || missing+=("$name")
    done
    for file in "$folder"/.pgta-*; do [ -e "$file" ] && temporaries=$((temporaries + 1)); done
    summary="$(wc -l <"$scratch/report") lines; $whole outputs whole, ${#damaged[@]} damaged,"
    summary+=" ${#missing[@]} of $# required missing, $temporaries .pgta- left"
    [ ${#damaged[@]} = 0 ] || summary+=$'\n      damaged: '"${damaged[*]:0:3}"
    [ ${#missing[@]} = 0 ] || summary+=$'\n      missing: '"${missing[*]:0:3}"
    # A crash leaves at most a batch of temporary files.
    [ $temporaries -le "$files_per_batch" ] || summary+=$'\n      more temporary files than a batch holds'
    [ ${#damaged[@]} = 0 ] && [ ${#missing[@]} = 0 ] && [ $temporaries -le "$files_per_batch" ]
}

failed=0
verdict() {
    local label=$1
    shift
    if check "$@"; then
        echo "    $label: $summary"
    else
        echo "    $label: FAILED: $summary"
        failed=1
    fi
}

for type in ext4 xfs; do
    for kind in "${programs[@]}"; do
        echo "== $type, $kind build"
        for lines in 1 $((count / 2)) $count; do
            for commit in -f ""; do
                fresh_file_system "$type"
                run_and_crash_after "$lines" "$kind" "$commit"
                if [ -n "$commit" ]; then
                    mapfile -t required < <(reported_outputs)
                    verdict "crash after line $lines, journal committed" "${required[@]}"
                else
                    verdict "crash after line $lines, not committed"
                fi
                umount "$point"
            done
        done

        fresh_file_system "$type"
        run_to_end "$kind"
        mapfile -t required < <(reported_outputs)
        crash ""
        remount
        verdict "crash right after the program ended, not committed" "${required[@]}"
        umount "$point"

        fresh_file_system "$type"
        run_to_end "$kind"
        mapfile -t required < <(reported_outputs)
        sync -f "$folder"  # the first run's outputs, whatever the program does
        run_and_crash_after "$count" "$kind" ""
        verdict "crash in the middle of a second run, not committed" "${required[@]}"
        umount "$point"
    done
done
exit $failed
