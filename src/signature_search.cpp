#include "signature_search.h"

#include <algorithm>
#include <cstring>

namespace {

// The scan for candidate positions is built twice where the system can pick
// a version at load time: once for AVX2 and once for the baseline processor.
#if defined(__x86_64__) && defined(__linux__)
#define PGTA2JPEG_SIMD_VERSIONS __attribute__((target_clones("avx2", "default")))
#else
#define PGTA2JPEG_SIMD_VERSIONS
#endif

// Sixteen 16-bit words compared at once; GCC and Clang turn this into SIMD
// instructions on every target that has them.
using Words = std::uint16_t __attribute__((vector_size(32)));
constexpr std::size_t stride = 8 * sizeof(Words);

std::uint16_t wordOf(const std::uint8_t* bytes) {
    std::uint16_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// An occurrence of the needle at an even offset puts its bytes 0-1 in an
// aligned 16-bit word, one at an odd offset its bytes 1-2, so comparing the
// aligned words with those two pairs finds every candidate without loads
// that straddle cache lines. Returns the first `pos` (stepping by `stride`
// up to `end`) whose stride holds such a word, or `end`.
PGTA2JPEG_SIMD_VERSIONS
std::size_t findStrideWithCandidate(const std::uint8_t* data, std::size_t pos, std::size_t end,
                                    std::uint16_t evenPair, std::uint16_t oddPair) {
    Words evens;
    Words odds;
    for (std::size_t i = 0; i < sizeof(Words) / 2; ++i) {
        evens[i] = evenPair;
        odds[i] = oddPair;
    }
    // Accumulates through a reference: a lambda returning the vector would
    // make GCC warn about an ABI that never applies to an inlined lambda.
    const auto addCandidates = [&](Words& hits, const std::uint8_t* at) {
        Words block;
        std::memcpy(&block, at, sizeof block);
        hits |= reinterpret_cast<Words>(block == evens) | reinterpret_cast<Words>(block == odds);
    };
    static_assert(sizeof(Words) == 32 && stride == 256);
    for (; pos < end; pos += stride) {
        Words hits{};
        const std::uint8_t* at = data + pos;
        // Written out: compilers at -O2 keep short loops rolled.
        addCandidates(hits, at);
        addCandidates(hits, at + 32);
        addCandidates(hits, at + 64);
        addCandidates(hits, at + 96);
        addCandidates(hits, at + 128);
        addCandidates(hits, at + 160);
        addCandidates(hits, at + 192);
        addCandidates(hits, at + 224);
        std::uint64_t words[sizeof hits / 8];
        std::memcpy(words, &hits, sizeof words);
        if ((words[0] | words[1] | words[2] | words[3]) != 0) return pos;
    }
    return end;
}

bool matchesAt(const std::uint8_t* at, std::span<const std::uint8_t> needle) {
    return std::memcmp(at, needle.data(), needle.size()) == 0;
}

std::optional<std::size_t> findByteWise(const std::uint8_t* data, std::size_t from,
                                        std::size_t lastStart,
                                        std::span<const std::uint8_t> needle) {
    for (std::size_t at = from; at <= lastStart; ++at) {
        if (data[at] == needle[0] && matchesAt(data + at, needle)) return at;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::size_t> findFirst(std::span<const std::uint8_t> haystack,
                                     std::span<const std::uint8_t> needle) {
    if (needle.empty()) return 0;
    if (haystack.size() < needle.size()) return std::nullopt;
    const std::uint8_t* const data = haystack.data();
    const std::size_t lastStart = haystack.size() - needle.size();
    if (needle.size() < 3 || lastStart < 2 * stride)
        return findByteWise(data, 0, lastStart, needle);

    const auto misalignment = reinterpret_cast<std::uintptr_t>(data) % sizeof(Words);
    std::size_t pos = misalignment == 0 ? 0 : sizeof(Words) - misalignment;
    if (const auto hit = findByteWise(data, 0, pos, needle)) return hit;
    const std::size_t stridesEnd = pos + (lastStart + 1 - pos) / stride * stride;
    const std::uint16_t evenPair = wordOf(needle.data());
    const std::uint16_t oddPair = wordOf(needle.data() + 1);
    while ((pos = findStrideWithCandidate(data, pos, stridesEnd, evenPair, oddPair)) < stridesEnd) {
        // A candidate word at `pos` may belong to a match that began a byte earlier.
        const std::size_t from = pos == 0 ? 0 : pos - 1;
        if (const auto hit = findByteWise(data, from, pos + stride - 1, needle)) return hit;
        pos += stride;
    }
    return findByteWise(data, pos == 0 ? 0 : pos - 1, lastStart, needle);
}

SearchResult findInStream(const ReadBlock& read, std::span<const std::uint8_t> needle,
                          std::span<std::uint8_t> buffer, std::size_t firstReadSize) {
    if (needle.empty()) return {SearchOutcome::found, 0};
    // Bytes carried over from one read to the next, where a match may still
    // begin, sit just before the read position, which stays at one
    // cache-line-aligned place so that the system copies into aligned memory.
    const std::size_t carry = needle.size() - 1;
    const auto misalignment = reinterpret_cast<std::uintptr_t>(buffer.data() + carry) % 64;
    std::size_t readAt = carry + (misalignment == 0 ? 0 : 64 - misalignment);
    if (readAt >= buffer.size()) readAt = carry;
    std::uint64_t readOffset = 0;  // stream offset of the next read
    std::size_t kept = 0;
    const std::size_t room = buffer.size() - readAt;
    std::size_t readSize = std::clamp<std::size_t>(firstReadSize, 1, room);
    for (;;) {
        const std::optional<std::size_t> count = read(buffer.subspan(readAt, readSize));
        if (!count) return {SearchOutcome::readFailed, 0};
        if (*count == 0) return {SearchOutcome::notFound, 0};
        const auto window = buffer.subspan(readAt - kept, kept + *count);
        if (const auto hit = findFirst(window, needle)) {
            return {SearchOutcome::found, readOffset - kept + *hit};
        }
        readOffset += *count;
        readSize = std::min(readSize * 2, room);
        kept = std::min(window.size(), carry);
        std::memmove(buffer.data() + readAt - kept, window.data() + window.size() - kept, kept);
    }
}
