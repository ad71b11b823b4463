#!/bin/sh
# The file system that misbehaves on purpose (faulty_fs), for the test run:
#   faulty_fs.sh mount FOLDER FAULTY_FS [--short-reads]
#                                  mounts it at FOLDER, over FOLDER.backing
#   faulty_fs.sh unmount FOLDER    unmounts it and removes both folders
# Once mounted, FOLDER holds ".mounted"; where mounting is not possible
# (faulty_fs not built, no /dev/fuse, mount refused) FOLDER holds
# ".not-mounted" with the reason instead, which the cases give when they
# skip. Either way the setup succeeds: the other tests do not depend on it.
set -u
action=$1 folder=$2
backing=$folder.backing
unmount() {
    # Also a mount left by an interrupted run, whose process may be gone.
    if grep -qsF " $folder fuse" /proc/mounts; then
        fusermount3 -u "$folder" 2>/dev/null || umount "$folder" 2>/dev/null || umount -l "$folder"
    fi
}
case $action in
    mount)
        program=$3
        shift 3
        unmount
        rm -rf "$folder" "$backing"
        mkdir -p "$folder" "$backing"
        # Others than root (the cases run as another user) reach it too, and
        # the kernel checks their rights as on any file system.
        options=default_permissions
        [ "$(id -u)" = 0 ] && options=$options,allow_other
        if [ ! -x "$program" ]; then
            echo "faulty_fs is not built (it needs libfuse3-dev and pkg-config)" >"$folder/.not-mounted"
        elif [ ! -c /dev/fuse ]; then
            echo "no /dev/fuse to mount faulty_fs with" >"$folder/.not-mounted"
        elif ! reason=$(setsid "$program" "$@" "$backing" "$folder" -o "$options" </dev/null 2>&1); then
            echo "faulty_fs could not be mounted: $reason" >"$folder/.not-mounted"
        else
            : >"$folder/.mounted"
        fi
        ;;
    unmount)
        unmount
        rm -rf "$folder" "$backing"
        ;;
    *) echo "usage: faulty_fs.sh mount FOLDER FAULTY_FS [--short-reads] | unmount FOLDER" >&2; exit 2 ;;
esac
