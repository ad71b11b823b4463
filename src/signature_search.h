// Finding the first occurrence of the signature in a file read block by block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

// Index of the first occurrence of `needle` in `haystack`, if there is one.
std::optional<std::size_t> findFirst(std::span<const std::uint8_t> haystack,
                                     std::span<const std::uint8_t> needle);

enum class SearchOutcome { found, notFound, readFailed };

struct SearchResult {
    SearchOutcome outcome;
    std::uint64_t offset;  // of the first match, when found
};

// Fills `into` with the next bytes of the stream: the count, 0 at its end, or
// nothing on a read error.
using ReadBlock = std::function<std::optional<std::size_t>(std::span<std::uint8_t> into)>;

// How much longer than its largest read the buffer of findInStream should
// be: room for the bytes carried from one read to the next, and to align.
constexpr std::size_t streamSearchOverhead(std::size_t needleSize) {
    return needleSize + 64;
}

// Reads the stream through `buffer` until the first occurrence of `needle`,
// which may straddle two reads. The first read asks for `firstReadSize`
// bytes, and each further one for twice as many as the one before, up to
// what the buffer holds. `buffer` must be longer than `needle`.
SearchResult findInStream(const ReadBlock& read, std::span<const std::uint8_t> needle,
                          std::span<std::uint8_t> buffer, std::size_t firstReadSize);
