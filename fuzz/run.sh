#!/usr/bin/env bash
# Runs every fuzz target for SECONDS (default 60) from its seed corpus; fails
# on the first finding. Build them first: cmake --workflow --preset fuzz
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
seconds=${1:-60}
build=$here/../build/fuzz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in signature_search quote_name hex_string_to_bytes; do
    echo "fuzz_$target: ${seconds}s"
    mkdir -p "$work/$target"
    # New inputs go to a scratch corpus; a crash leaves its input in $work.
    if ! (cd "$work" && "$build/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
            -max_len=8192 "$work/$target" "$here/corpus/$target" > "$work/$target.log" 2>&1); then
        tail -n 40 "$work/$target.log"
        echo "fuzz_$target found a fault" >&2
        exit 1
    fi
    grep -E '^stat::number_of_executed_units' "$work/$target.log" || true
done
