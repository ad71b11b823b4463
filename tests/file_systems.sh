#!/usr/bin/env bash
# Runs the end-to-end cases with their folders on the file systems photos
# are kept on: small loop-mounted images of XFS, btrfs, NTFS (ntfs-3g) and
# exFAT (exfat-fuse), tmpfs, overlayfs (as in a container: the upper layer
# on this disk, the lower one on tmpfs), and a FUSE file system whose reads
# come back short, as those of FUSE mounts with direct I/O (phones, network
# drives, cloud folders) may (the tests' faulty_fs with --short-reads).
# Needs root; installs the file system tools from Debian's packages when
# they are missing.
#
#   tests/file_systems.sh [BUILD]      (default build/release)
#
# A case that needs what a file system cannot express (permission bits on
# NTFS and exFAT, links and holes on exFAT, names that are not valid UTF-8)
# is skipped there and listed with its reason. On XFS and btrfs it also
# checks that an input beginning with the signature is cloned, not copied;
# on overlayfs, that inputs in the lower layer convert, which the kernel
# cannot copy by itself there (another file system: EXDEV).
# Where nothing can be mounted (not root, no loop device, no /dev/fuse) it
# says so and skips. On XFS, whose listing often yields entries made while
# it is read, it also checks that one pass over 300 files gives 300
# outputs. Everything it makes is unmounted and removed at the end.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$here/build/release}")
tests=$build/tests/end_to_end_tests
program=$build/pgta2jpeg
faulty_fs=$build/tests/faulty_fs
[ -x "$tests" ] && [ -x "$program" ] || { echo "build first: $tests or $program is missing" >&2; exit 2; }

signature='\377\330\377\340\000\020JFIF\000\001'  # for printf

skip_all() { echo "file systems: skipped, $*"; exit 0; }
[ "$(id -u)" = 0 ] || skip_all "needs root to mount"
losetup -f >/dev/null 2>&1 || skip_all "no free loop device"

needed=()
command -v mkfs.xfs >/dev/null || needed+=(xfsprogs)
command -v mkfs.btrfs >/dev/null || needed+=(btrfs-progs)
command -v mkntfs >/dev/null || needed+=(ntfs-3g)
command -v mount.exfat-fuse >/dev/null || needed+=(exfat-fuse)
command -v mkfs.exfat >/dev/null || needed+=(exfatprogs)
if [ ${#needed[@]} -gt 0 ]; then
    echo "installing ${needed[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${needed[@]}" >/dev/null
fi

scratch=$(mktemp -d /var/tmp/pgta2jpeg-fs-XXXXXX)
chmod 0755 "$scratch"  # the cases run as another user reach their folders through it
mounted=() loops=()
cleanup() {
    local point device
    for point in "${mounted[@]}"; do umount "$point" 2>/dev/null || umount -l "$point" 2>/dev/null || true; done
    for device in "${loops[@]}"; do losetup -d "$device" 2>/dev/null || true; done
    rm -rf "$scratch"
}
trap cleanup EXIT

# mount_file_system NAME: makes it in a sparse image (which takes only what
# is written) and mounts it at $scratch/NAME; false, with the reason in
# $reason, where this machine cannot.
mount_file_system() {
    local name=$1 point=$scratch/$1 image=$scratch/$1.img device
    mkdir "$point"
    case $name in
        ntfs | exfat | fuse) [ -c /dev/fuse ] || { reason="no /dev/fuse"; return 1; } ;;
    esac
    if [ "$name" = fuse ] && [ ! -x "$faulty_fs" ]; then
        reason="$faulty_fs is not built (it needs libfuse3-dev)"
        return 1
    fi
    case $name in
        tmpfs) mount -t tmpfs -o size=256m,mode=0755 tmpfs "$point" ;;
        xfs) truncate -s 320M "$image"  # the smallest XFS that mkfs.xfs makes
             mkfs.xfs -q "$image" && mount -o loop "$image" "$point" ;;
        btrfs) truncate -s 256M "$image"
               mkfs.btrfs -q "$image" >/dev/null && mount -o loop "$image" "$point" ;;
        ntfs) truncate -s 128M "$image"
              mkntfs -q -F -f "$image" 2>/dev/null && ntfs-3g "$image" "$point" ;;
        exfat) truncate -s 128M "$image"
               mkfs.exfat "$image" >/dev/null && device=$(losetup -f --show "$image") &&
                   loops+=("$device") && mount.exfat-fuse "$device" "$point" 2>/dev/null ;;
        overlay) mkdir "$scratch/lower" "$scratch/upper" "$scratch/overlay-work" &&
                 mount -t tmpfs -o size=64m,mode=0755 tmpfs "$scratch/lower" &&
                 mounted=("$scratch/lower" "${mounted[@]}") &&
                 make_lower_layer_inputs "$scratch/lower/inputs" &&
                 mount -t overlay overlay -o "lowerdir=$scratch/lower,upperdir=$scratch/upper,workdir=$scratch/overlay-work" "$point" ;;
        fuse) mkdir "$scratch/fuse-backing" &&
              setsid "$faulty_fs" --short-reads "$scratch/fuse-backing" "$point" \
                  -o allow_other,default_permissions </dev/null ;;
    esac || { reason="could not make or mount it"; return 1; }
    mounted=("$point" "${mounted[@]}")
}

# Lists the skipped cases of a gtest log, each with its reason.
skipped_cases() {
    awk '/: Skipped$/ { getline reason; next_reason = reason }
         /^\[  SKIPPED \] .* \(/ { sub(/^\[  SKIPPED \] /, ""); sub(/ \([0-9]+ ms\)$/, "");
                                   sub(/, where GetParam.*/, ""); print "    skipped " $0 ": " next_reason }' "$1"
}

# An input that begins with the signature converts by a clone of its
# blocks: the file system's used space does not grow by its size.
check_clone() {
    local point=$1 folder=$1/clone before after
    mkdir "$folder"
    { printf "$signature"; head -c $((96 << 20)) /dev/urandom; } > "$folder/PGTAbig"
    sync -f "$folder"
    before=$(df -k --output=used "$point" | tail -1)
    (cd "$folder" && "$program" >/dev/null)
    sync -f "$folder"
    after=$(df -k --output=used "$point" | tail -1)
    cmp -s "$folder/PGTAbig" "$folder/PGTAbig_img.jpeg" || { echo "    clone: output differs"; return 1; }
    rm -rf "$folder"
    if [ $((after - before)) -lt $((8 << 10)) ]; then
        echo "    a 96 MiB output that begins with the signature took $((after - before)) KiB: cloned"
    else
        echo "    a 96 MiB output that begins with the signature took $((after - before)) KiB: copied, not cloned"
        return 1
    fi
}

# A pass converts the files the folder held when it began, also where the
# listing yields entries made during it, as XFS's often does: 300 inputs,
# 300 lines and 300 outputs, none of them converted again.
check_one_generation() {
    local folder=$1/generation count=300 i lines outputs
    mkdir "$folder"
    for ((i = 0; i < count; i++)); do
        { printf 'PGTA'; head -c 288 /dev/zero; printf "$signature"; printf '%0500d' "$i"; } \
            > "$folder/PGTA5$(printf %09d "$i")"
    done
    lines=$(cd "$folder" && "$program" | wc -l)
    outputs=$(find "$folder" -name '*_img.jpeg' | wc -l)
    rm -rf "$folder"
    echo "    $count inputs in one folder: $lines lines, $outputs outputs"
    [ "$lines" = "$count" ] && [ "$outputs" = "$count" ]
}

# Inputs for check_lower_layer, made before the overlay is mounted over them.
make_lower_layer_inputs() {
    local folder=$1
    mkdir "$folder"
    { printf "$signature"; head -c $((5 << 20)) /dev/urandom; } > "$folder/PGTAstart"
    { head -c 292 /dev/zero; printf "$signature"; head -c $((3 << 20)) /dev/urandom; } > "$folder/PGTAinside"
    head -c 4096 /dev/zero > "$folder/PGTAnone"
    : > "$folder/PGTAempty"
}

# Converts the inputs in the lower layer through the merged folder: the
# outputs go to the upper layer, on another file system.
check_lower_layer() {
    local folder=$1/inputs out err expected
    out=$(cd "$folder" && "$program" 2>"$scratch/lower.err") || { echo "    lower layer: exit status $?"; return 1; }
    err=$(cat "$scratch/lower.err")
    out=$(sort <<<"$out")
    expected=$(printf '%s\n' '"PGTAempty" is not a valid Snapmatic file. Skipping...' \
        '"PGTAinside" has been successfully converted into jpeg.' \
        '"PGTAnone" is not a valid Snapmatic file. Skipping...' \
        '"PGTAstart" has been successfully converted into jpeg.')
    if [ "$out" != "$expected" ] || [ -n "$err" ]; then
        printf '    lower layer: unexpected report:\n%s\n%s\n' "$out" "$err"
        return 1
    fi
    if ! cmp -s "$folder/PGTAstart" "$folder/PGTAstart_img.jpeg" ||
       ! cmp -s <(tail -c +293 "$folder/PGTAinside") "$folder/PGTAinside_img.jpeg" ||
       [ -e "$folder/PGTAnone_img.jpeg" ] || [ -e "$folder/PGTAempty_img.jpeg" ]; then
        echo "    lower layer: outputs differ from the images in the inputs"
        return 1
    fi
    [ -e "$scratch/upper/inputs/PGTAstart_img.jpeg" ] || { echo "    lower layer: output not in the upper layer"; return 1; }
    echo "    inputs in the lower layer (tmpfs) converted into the upper one (disk)"
}

failed=0 reason=
for name in tmpfs xfs btrfs ntfs exfat overlay fuse; do
    if ! mount_file_system "$name"; then
        echo "== $name: skipped, $reason"
        continue
    fi
    log=$scratch/$name.log
    # The cases on the faulty file system are left out: their folders are
    # on the one that ctest mounts, never on the file system under test.
    if TMPDIR=$scratch/$name "$tests" --gtest_color=no \
        --gtest_filter='-*WhenReadsComeBackShort*:*FileSystemFault*:LiveListing.*' > "$log" 2>&1; then
        echo "== $name: $(grep -oE '^\[  PASSED  \] [0-9]+' "$log" | grep -oE '[0-9]+$') passed," \
             "$(grep -oE '^\[  SKIPPED \] [0-9]+' "$log" | grep -oE '[0-9]+$' || echo 0) skipped"
    else
        echo "== $name: FAILED"
        grep -E '^\[  FAILED  \]|Failure' -A6 "$log" | head -80
        failed=1
    fi
    skipped_cases "$log"
    case $name in
        xfs) check_clone "$scratch/$name" || failed=1
             check_one_generation "$scratch/$name" || failed=1 ;;
        btrfs) check_clone "$scratch/$name" || failed=1 ;;
        overlay) check_lower_layer "$scratch/$name" || failed=1 ;;
    esac
done
exit $failed
