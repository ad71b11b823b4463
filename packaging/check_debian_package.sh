#!/usr/bin/env bash
# Builds the .deb in BUILD (default build/release), checks it with lintian,
# installs it with apt-get, converts a small folder with the installed
# pgta2jpeg found on PATH, and removes the package again. Needs root.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$here/build/release}")
cd "$build"
rm -f pgta2jpeg_*.deb
cpack -G DEB
deb=$(echo pgta2jpeg_*_*.deb)
[ -f "$deb" ] || { echo "no .deb made" >&2; exit 1; }
lintian --fail-on error --info "$deb"

apt-get install -y -q "./$deb"
trap 'apt-get remove -y -q pgta2jpeg >/dev/null || true' EXIT
for installed in /usr/bin/pgta2jpeg /usr/share/man/man1/pgta2jpeg.1.gz \
                 /usr/share/doc/pgta2jpeg/copyright; do
    dpkg -L pgta2jpeg | grep -qx "$installed" || { echo "not installed: $installed" >&2; exit 1; }
done
[ "$(command -v pgta2jpeg)" = /usr/bin/pgta2jpeg ] || { echo "pgta2jpeg is not on PATH" >&2; exit 1; }

folder=$(mktemp -d)
{ printf 'PGTA header '; cat "$here/tests/fixtures/tiny.jpg"; } > "$folder/PGTA1"
printf 'no image' > "$folder/PGTA2"
report=$(cd "$folder" && pgta2jpeg 2>&1 | sort)
expected='"PGTA1" has been successfully converted into jpeg.
"PGTA2" is not a valid Snapmatic file. Skipping...'
[ "$report" = "$expected" ] || { echo "unexpected report: $report" >&2; exit 1; }
cmp "$here/tests/fixtures/tiny.jpg" "$folder/PGTA1_img.jpeg"
rm -rf "$folder"

apt-get remove -y -q pgta2jpeg
trap - EXIT
! dpkg -s pgta2jpeg >/dev/null 2>&1 || { echo "the package is still installed" >&2; exit 1; }
echo "the Debian package installs, converts and removes cleanly"
