#!/usr/bin/env bash
# Checks the packages that packaging/release.sh made in DIST (default
# build/dist) as a user would meet them. Needs root (chroot), lintian and man.
#   - SHA256SUMS lists every package, and `sha256sum -c` passes;
#   - the tarball holds bin/pgta2jpeg, the man page, README and LICENSE; its
#     program is static (no NEEDED entry) and converts a file when it is the
#     only file of a chroot, with no library or /dev to lean on; unpacked
#     into ~/.local, the program is on PATH and man finds its manual, and
#     the tarball has no entries for the shared folders (bin/, share/, ...),
#     so unpacking leaves the modes of those that exist alone;
#   - the zip holds pgta2jpeg.exe (the same bytes as the .exe beside it),
#     README.txt and LICENSE.txt, both with CR LF line ends;
#   - the .deb's program is dynamically linked, and lintian finds no error;
#   - no shipped program carries debug sections.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dist=$(realpath "${1:-$here/build/dist}")
version=$(sed -n 's/^project(pgta2jpeg VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
signature() { printf '\377\330\377\340\000\020JFIF\000\001'; }

zip=pgta2jpeg-$version-win64.zip
tarball=pgta2jpeg-$version-linux-x86_64.tar.gz
deb=pgta2jpeg_${version}_amd64.deb

(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match"
for package in "$zip" pgta2jpeg.exe "$tarball" "$deb"; do
    grep -q "  $package\$" "$dist/SHA256SUMS" || fail "SHA256SUMS lacks $package"
done

no_debug_sections() {  # PROGRAM OBJDUMP
    ! "$2" -h "$1" | grep -q '\.debug' || fail "$1 carries debug sections"
}

# The tarball, its static program, run alone in a chroot.
mkdir "$scratch/tgz"
tar -xzf "$dist/$tarball" -C "$scratch/tgz"
[ "$(cd "$scratch/tgz" && find . -type f | sort | tr '\n' ' ')" = \
  "./bin/pgta2jpeg ./share/doc/pgta2jpeg/LICENSE ./share/doc/pgta2jpeg/README.md ./share/man/man1/pgta2jpeg.1 " ] ||
    fail "unexpected tarball contents: $(cd "$scratch/tgz" && find . -type f | sort | tr '\n' ' ')"
static=$scratch/tgz/bin/pgta2jpeg
! readelf -d "$static" 2>/dev/null | grep -q NEEDED || fail "the tarball's program needs shared libraries"
! readelf -l "$static" | grep -q INTERP || fail "the tarball's program asks for a dynamic loader"
no_debug_sections "$static" objdump
mkdir "$scratch/root"
cp "$static" "$scratch/root/pgta2jpeg"
{ printf 'PGTA header '; signature; printf 'image'; } > "$scratch/root/PGTA1"
report=$(chroot "$scratch/root" /pgta2jpeg 2>&1) || fail "the static program failed in a chroot: $report"
[ "$report" = '"PGTA1" has been successfully converted into jpeg.' ] || fail "chroot report: $report"
cmp -s <(signature; printf 'image') "$scratch/root/PGTA1_img.jpeg" || fail "wrong output in the chroot"

# Only the program's own entries: none for the folders it shares with the
# rest of a prefix, which unpacking would otherwise reset.
[ "$(tar -tzf "$dist/$tarball" | tr '\n' ' ')" = \
  "bin/pgta2jpeg share/doc/pgta2jpeg/ share/doc/pgta2jpeg/LICENSE share/doc/pgta2jpeg/README.md share/man/man1/pgta2jpeg.1 " ] ||
    fail "the tarball lists more than the program's own entries: $(tar -tzf "$dist/$tarball" | tr '\n' ' ')"

# Installed as README.md says, unpacked into ~/.local: the program is found
# on PATH, man finds its manual beside it, and the private folders that
# were there stay private.
home=$scratch/home
mkdir -p "$home/.local/bin" "$home/.local/share/man"
chmod 0700 "$home/.local/bin" "$home/.local/share" "$home/.local/share/man"
tar -xzf "$dist/$tarball" -C "$home/.local"
modes=$(stat -c '%a' "$home/.local/bin" "$home/.local/share" "$home/.local/share/man" | tr '\n' ' ')
[ "$modes" = "700 700 700 " ] || fail "unpacking changed the modes of bin, share, share/man from 700 to $modes"
in_home() { env -u MANPATH HOME="$home" PATH="$home/.local/bin:/usr/bin:/bin" "$@"; }
[ "$(in_home sh -c 'command -v pgta2jpeg')" = "$home/.local/bin/pgta2jpeg" ] ||
    fail "the program unpacked into ~/.local is not found on PATH"
[ "$(in_home man -w pgta2jpeg)" = "$home/.local/share/man/man1/pgta2jpeg.1" ] ||
    fail "man does not find the manual unpacked into ~/.local"

# The zip for Windows users.
mkdir "$scratch/zip"
(cd "$scratch/zip" && unzip -q "$dist/$zip")
[ "$(cd "$scratch/zip" && ls | tr '\n' ' ')" = "LICENSE.txt README.txt pgta2jpeg.exe " ] ||
    fail "unexpected zip contents: $(ls "$scratch/zip" | tr '\n' ' ')"
cmp -s "$scratch/zip/pgta2jpeg.exe" "$dist/pgta2jpeg.exe" || fail "the zip's .exe differs from pgta2jpeg.exe"
for text in README.txt LICENSE.txt; do
    [ -s "$scratch/zip/$text" ] || fail "$text is empty"
    ! tr -d '\r' < "$scratch/zip/$text" | cmp -s - "$scratch/zip/$text" || fail "$text has no CR LF line ends"
    [ "$(grep -c $'\r$' "$scratch/zip/$text")" = "$(wc -l < "$scratch/zip/$text")" ] ||
        fail "$text has lines that do not end with CR LF"
done
no_debug_sections "$dist/pgta2jpeg.exe" x86_64-w64-mingw32-objdump

# The Debian package.
mkdir "$scratch/deb"
dpkg-deb -x "$dist/$deb" "$scratch/deb"
readelf -d "$scratch/deb/usr/bin/pgta2jpeg" | grep -q NEEDED || fail "the .deb's program is not dynamically linked"
no_debug_sections "$scratch/deb/usr/bin/pgta2jpeg" objdump
lintian --fail-on error,warning "$dist/$deb" || fail "lintian"

echo "release packages checked: $(cd "$dist" && ls "$zip" pgta2jpeg.exe "$tarball" "$deb" | tr '\n' ' ')"
