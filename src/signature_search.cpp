#include "signature_search.h"

#include <algorithm>
#include <cstring>

std::optional<std::size_t> findFirst(std::span<const std::uint8_t> haystack,
                                     std::span<const std::uint8_t> needle) {
    if (needle.empty()) return 0;
    if (haystack.size() < needle.size()) return std::nullopt;
    const std::uint8_t* const begin = haystack.data();
    const std::uint8_t* const lastStart = begin + (haystack.size() - needle.size());
    const std::uint8_t* candidate = begin;
    // memchr skips quickly to each byte that could start a match.
    while (candidate <= lastStart) {
        const auto* hit = static_cast<const std::uint8_t*>(
            std::memchr(candidate, needle[0], static_cast<std::size_t>(lastStart - candidate) + 1));
        if (hit == nullptr) return std::nullopt;
        if (std::memcmp(hit + 1, needle.data() + 1, needle.size() - 1) == 0) {
            return static_cast<std::size_t>(hit - begin);
        }
        candidate = hit + 1;
    }
    return std::nullopt;
}

SearchResult findInStream(const ReadBlock& read, std::span<const std::uint8_t> needle,
                          std::span<std::uint8_t> buffer) {
    if (needle.empty()) return {SearchOutcome::found, 0};
    std::uint64_t bufferStart = 0;  // stream offset of buffer[0]
    std::size_t kept = 0;           // bytes carried over from the previous read
    for (;;) {
        const std::optional<std::size_t> count = read(buffer.subspan(kept));
        if (!count) return {SearchOutcome::readFailed, 0};
        if (*count == 0) return {SearchOutcome::notFound, 0};
        const std::size_t filled = kept + *count;
        if (const auto hit = findFirst(buffer.first(filled), needle)) {
            return {SearchOutcome::found, bufferStart + *hit};
        }
        // A match can still begin in the last needle.size() - 1 bytes.
        kept = std::min(filled, needle.size() - 1);
        std::memmove(buffer.data(), buffer.data() + (filled - kept), kept);
        bufferStart += filled - kept;
    }
}
