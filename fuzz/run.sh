#!/usr/bin/env bash
# Runs every fuzz target for SECONDS (default 60) from its seed corpus; fails
# on the first finding. Build them first: cmake --workflow --preset fuzz
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
seconds=${1:-60}
build=$here/../build/fuzz
for target in signature_search quote_name hex_string_to_bytes; do
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    echo "fuzz_$target: ${seconds}s"
    (cd "$work" && "$build/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
        -max_len=8192 "$work" "$here/corpus/$target" 2>&1 | tail -n 12)
    status=${PIPESTATUS[0]}
    rm -rf "$work"
    trap - EXIT
    [ "$status" -eq 0 ] || { echo "fuzz_$target found a fault" >&2; exit 1; }
done
