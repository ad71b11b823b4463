#!/usr/bin/env bash
# Makes a small folder of Snapmatic files from the project's own test image
# and runs the converter in it, so that its report shows on the terminal:
#   make_demo.sh PROGRAM IMAGE.jpg FOLDER
# FOLDER is made afresh each time.
set -euo pipefail
program=$1 image=$2 folder=$3
rm -rf "$folder"
mkdir -p "$folder"

# snapmatic NAME TITLE: a header (the PGTA tag, a version, a title padded to
# 256 bytes), the image, then tagged metadata blocks.
snapmatic() {
    {
        printf 'PGTA\001\000\000\000'
        printf '%-248s' "$2" | tr ' ' '\0'
        cat "$image"
        printf 'JSON{"loc":{"x":1.5,"y":-2.25},"area":"DOWNTOWN","time":1765000000}'
        printf 'TITL%s' "$2"
        printf 'JEND'
    } > "$folder/$1"
}

snapmatic PGTA50318791 "Sunset at the pier"
snapmatic PGTA50318792.snap "Night drive"
snapmatic "PGTA Café Ünïcödé 夜景" "Café at night"
printf 'PGTA notes: no image in this one.\n' > "$folder/PGTA_notes.txt"
printf 'not a Snapmatic file: its name does not begin with PGTA\n' > "$folder/README.txt"

echo "Sample folder: $folder"
ls -1 "$folder" | sed 's/^/  /'
echo "Running $(basename "$program") there:"
cd "$folder" && "$program"
echo "Written:"
ls -1 "$folder" | grep '_img\.jpeg$' | sed 's/^/  /'
