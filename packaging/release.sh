#!/usr/bin/env bash
# Builds every package of a release into build/dist/, from a clean checkout:
#   pgta2jpeg-VERSION-win64.zip          pgta2jpeg.exe, README.txt, LICENSE.txt
#   pgta2jpeg.exe                        the same program, to check or run alone
#   pgta2jpeg-VERSION-linux-x86_64.tar.gz  a static program for any x86-64 Linux
#   pgta2jpeg_VERSION_amd64.deb          the Debian package
#   SHA256SUMS                           checksums of all of these
#   debug/                               the programs' debug information
#
#   packaging/release.sh
#
# Two runs on the same commit give the same bytes, in whatever folder and at
# whatever time they run: every time stamp is SOURCE_DATE_EPOCH (the
# commit's date unless it is set), the build folders are mapped out of the
# programs, archive entries are sorted and owned by root. It builds in
# build/dist-build/ and leaves build/release and build/windows alone. It
# runs no tests and installs nothing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

missing=()
for tool in cmake g++ x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-strip objcopy strip \
            x86_64-w64-mingw32-objcopy cpack dpkg-shlibdeps gzip tar zip sha256sum git; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "release.sh needs: ${missing[*]}" >&2
    echo "(Debian: apt-get install cmake g++ g++-mingw-w64-x86-64-posix binutils dpkg-dev gzip tar zip coreutils git)" >&2
    exit 2
fi

export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export TZ=UTC LC_ALL=C
umask 022
version=$(sed -n 's/^project(pgta2jpeg VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
builds=$here/build/dist-build
dist=$here/build/dist
rm -rf "$builds" "$dist"
mkdir -p "$builds" "$dist/debug"

# Sources and build folders appear in the programs as paths relative to the
# checkout, wherever it is.
reproducible_flags="-ffile-prefix-map=$here/=  -fdebug-prefix-map=$here/="

configure() {
    local name=$1
    shift
    cmake -S . -B "$builds/$name" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
        -DCMAKE_CXX_FLAGS="$reproducible_flags" "$@" >/dev/null
    cmake --build "$builds/$name" --target pgta2jpeg -j "$(nproc)" >/dev/null
}

# keep_debug PROGRAM NAME [OBJCOPY]: its debug information into debug/NAME.debug.
keep_debug() {
    "${3:-objcopy}" --only-keep-debug "$1" "$dist/debug/$2.debug"
}

# Files of a staged tree all get the same date and plain modes.
normalise() {
    find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
    find "$1" -type d -exec chmod 0755 {} +
    find "$1" -type f -exec chmod go-w,u+rw,a+r {} +
}

echo "building the static Linux program"
configure linux -DCMAKE_EXE_LINKER_FLAGS=-static
keep_debug "$builds/linux/pgta2jpeg" pgta2jpeg-linux-static
stage=$builds/stage-tgz
cmake --install "$builds/linux" --prefix "$stage" --strip >/dev/null
normalise "$stage"
tarball=$dist/pgta2jpeg-$version-linux-x86_64.tar.gz
# The folders it shares with everything else unpacked into a prefix (bin/,
# share/, share/man/, ...) have no entries of their own: tar then makes
# those that are missing and leaves the modes and dates of the others (a
# private ~/.local/bin, say) alone. Its own folder, share/doc/pgta2jpeg/,
# is in it.
(cd "$stage" && find bin share -type f -o -path share/doc/pgta2jpeg) | LC_ALL=C sort |
    tar --no-recursion --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
        --format=gnu -C "$stage" -T - -cf - | gzip -9n > "$tarball"

echo "building the Debian package"
configure deb
keep_debug "$builds/deb/pgta2jpeg" pgta2jpeg-debian
# cpack dates every member and every file in it at SOURCE_DATE_EPOCH.
(cd "$builds/deb" && cpack -G DEB -B "$builds/deb-package" >/dev/null)
deb=$dist/pgta2jpeg_${version}_amd64.deb
cp "$builds/deb-package/$(basename "$deb")" "$deb"

echo "building the Windows program"
configure windows --toolchain cmake/mingw-w64-x86_64.cmake
keep_debug "$builds/windows/pgta2jpeg.exe" pgta2jpeg-win64 x86_64-w64-mingw32-objcopy
stage=$builds/stage-zip
cmake --install "$builds/windows" --prefix "$stage" --strip >/dev/null
normalise "$stage"
cp -p "$stage/pgta2jpeg.exe" "$dist/pgta2jpeg.exe"
zip=$dist/pgta2jpeg-$version-win64.zip
# -X leaves out the extra fields that would carry access and change times
# and owners; the DOS times are the files' own, in UTC.
(cd "$stage" && zip -q -X -D "$zip" LICENSE.txt README.txt pgta2jpeg.exe)

(cd "$dist" && sha256sum "$(basename "$zip")" pgta2jpeg.exe "$(basename "$tarball")" \
    "$(basename "$deb")" > SHA256SUMS)
echo "release $version in $dist:"
cat "$dist/SHA256SUMS"
