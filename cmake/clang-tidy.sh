#!/usr/bin/env bash
# Static analysis of src/, as CI runs it: the shared and POSIX sources with
# the release build's compile commands, the Windows source with the Windows
# build's (when that build exists), against MinGW-w64's C++ headers.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t shared < <(ls src/*.cpp | grep -v '_windows\.cpp$')
clang-tidy --quiet -p build/release "${shared[@]}"
if [ -f build/windows/compile_commands.json ]; then
    gcc_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
    clang-tidy --quiet -p build/windows \
        --extra-arg=-isystem"$gcc_dir/include/c++" \
        --extra-arg=-isystem"$gcc_dir/include/c++/x86_64-w64-mingw32" \
        --extra-arg=-isystem"$gcc_dir/include/c++/backward" \
        src/*_windows.cpp
fi
