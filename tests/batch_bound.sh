# The bound of a batch of outputs as the program is built with it, for the
# scripts that check it or measure against it. Sourced; then
# `read_batch_bound ROOT` sets files_per_batch and mib_per_batch from the
# source under ROOT (src/platform.h, src/output_batch.h), and fails where
# those lines no longer read as they did.
read_batch_bound() {
    files_per_batch=$(sed -n 's/^constexpr std::size_t maxPendingOutputs = \([0-9]*\);$/\1/p' \
        "$1/src/platform.h")
    mib_per_batch=$(sed -n \
        's/^constexpr std::uint64_t batchByteLimit = std::uint64_t{\([0-9]*\)} << 20U;$/\1/p' \
        "$1/src/output_batch.h")
    if [ -z "$files_per_batch" ] || [ -z "$mib_per_batch" ]; then
        echo "the bound of a batch is no longer where tests/batch_bound.sh reads it" >&2
        return 1
    fi
}
