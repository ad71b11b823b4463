#!/bin/sh
# A small file system for the Windows tests of a disk that fills up partway
# through an output (a test program under Wine cannot mount one itself):
#   small_disk.sh mount FOLDER     mounts a 256 KiB tmpfs at FOLDER
#   small_disk.sh unmount FOLDER   unmounts it and removes FOLDER
# Once mounted, FOLDER holds ".mounted"; where mounting is not possible (not
# root, no mount in this container) FOLDER holds ".not-mounted" with the
# reason instead, which the tests give when they skip. Either way the setup
# succeeds: the other tests do not depend on it.
set -u
action=$1 folder=$2
unmount() {
    if mountpoint -q "$folder" 2>/dev/null; then
        umount "$folder" 2>/dev/null || umount -l "$folder"
    fi
}
case $action in
    mount)
        unmount  # left by an interrupted run
        rm -rf "$folder"
        mkdir -p "$folder"
        if [ "$(id -u)" != 0 ]; then
            echo "mounting a small file system needs root" >"$folder/.not-mounted"
        elif ! reason=$(mount -t tmpfs -o size=256k,mode=0777 pgta2jpeg-small-disk "$folder" 2>&1); then
            echo "mount -t tmpfs failed: $reason" >"$folder/.not-mounted"
        else
            : >"$folder/.mounted"
        fi
        ;;
    unmount)
        unmount
        rm -rf "$folder"
        ;;
    *) echo "usage: small_disk.sh mount|unmount FOLDER" >&2; exit 2 ;;
esac
