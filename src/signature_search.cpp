#include "signature_search.h"

#include <algorithm>
#include <cstring>

namespace {

// Sixteen bytes compared at once; GCC and Clang turn these into SIMD
// instructions on every target that has them.
using Lanes = std::uint8_t __attribute__((vector_size(16)));
constexpr std::size_t lanes = sizeof(Lanes);
constexpr std::size_t stride = 8 * lanes;

Lanes load(const std::uint8_t* at) {
    Lanes value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

Lanes splat(std::uint8_t byte) {
    Lanes value;
    for (std::size_t i = 0; i < lanes; ++i) value[i] = byte;
    return value;
}

bool anyLane(Lanes value) {
    std::uint64_t halves[2];
    std::memcpy(halves, &value, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

// Whether the `stride` positions from `at` hold any place where the first
// two bytes of the needle stand side by side; reads stride + 1 bytes.
bool strideHasPair(const std::uint8_t* at, Lanes first, Lanes second) {
    const auto pairAt = [&](std::size_t i) {
        return reinterpret_cast<Lanes>(load(at + i) == first) &
               reinterpret_cast<Lanes>(load(at + i + 1) == second);
    };
    // Written out: compilers at -O2 keep short loops rolled.
    static_assert(stride == 8 * lanes);
    return anyLane((pairAt(0) | pairAt(lanes) | pairAt(2 * lanes) | pairAt(3 * lanes)) |
                   (pairAt(4 * lanes) | pairAt(5 * lanes) | pairAt(6 * lanes) | pairAt(7 * lanes)));
}

bool matchesAt(const std::uint8_t* at, std::span<const std::uint8_t> needle) {
    return std::memcmp(at, needle.data(), needle.size()) == 0;
}

}  // namespace

std::optional<std::size_t> findFirst(std::span<const std::uint8_t> haystack,
                                     std::span<const std::uint8_t> needle) {
    if (needle.empty()) return 0;
    if (haystack.size() < needle.size()) return std::nullopt;
    const std::uint8_t* const data = haystack.data();
    const std::size_t lastStart = haystack.size() - needle.size();
    std::size_t pos = 0;
    if (needle.size() >= 2) {
        // Most data never holds the needle's first two bytes together, so
        // whole strides are passed over before any byte-wise comparison.
        const Lanes first = splat(needle[0]);
        const Lanes second = splat(needle[1]);
        for (; pos + stride <= lastStart; pos += stride) {
            if (!strideHasPair(data + pos, first, second)) continue;
            for (std::size_t at = pos; at < pos + stride; ++at) {
                if (matchesAt(data + at, needle)) return at;
            }
        }
    }
    for (; pos <= lastStart; ++pos) {
        if (data[pos] == needle[0] && matchesAt(data + pos, needle)) return pos;
    }
    return std::nullopt;
}

SearchResult findInStream(const ReadBlock& read, std::span<const std::uint8_t> needle,
                          std::span<std::uint8_t> buffer) {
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
    for (;;) {
        const std::optional<std::size_t> count = read(buffer.subspan(readAt));
        if (!count) return {SearchOutcome::readFailed, 0};
        if (*count == 0) return {SearchOutcome::notFound, 0};
        const auto window = buffer.subspan(readAt - kept, kept + *count);
        if (const auto hit = findFirst(window, needle)) {
            return {SearchOutcome::found, readOffset - kept + *hit};
        }
        readOffset += *count;
        const std::size_t keep = std::min(window.size(), carry);
        std::memmove(buffer.data() + readAt - keep, window.data() + window.size() - keep, keep);
        kept = keep;
    }
}
