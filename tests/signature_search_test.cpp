#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "signature_search.h"

namespace {

const std::vector<std::uint8_t> signature{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10,
                                          0x4A, 0x46, 0x49, 0x46, 0x00, 0x01};

std::vector<std::uint8_t> withSignatureAt(std::size_t offset, std::size_t size) {
    std::vector<std::uint8_t> data(size, 0xFF);  // every byte a candidate start
    std::copy(signature.begin(), signature.end(),
              data.begin() + static_cast<std::ptrdiff_t>(offset));
    return data;
}

// Reads `data` at most `step` bytes at a time, as a file read in short blocks.
SearchResult searchInSteps(const std::vector<std::uint8_t>& data, std::size_t step,
                           std::size_t bufferSize, std::size_t firstReadSize = 1 << 20) {
    std::size_t position = 0;
    std::vector<std::uint8_t> buffer(bufferSize);
    return findInStream(
        [&](std::span<std::uint8_t> into) -> std::optional<std::size_t> {
            const std::size_t count = std::min({step, into.size(), data.size() - position});
            std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(position), count, into.begin());
            position += count;
            return count;
        },
        signature, buffer, firstReadSize);
}

// Bytes drawn from the signature's own, so partial matches abound.
std::vector<std::uint8_t> nearMisses(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> data(size);
    for (auto& byte : data) {
        seed = seed * 1664525U + 1013904223U;
        byte = signature[(seed >> 24U) % 4];  // FF, D8, FF, E0
    }
    return data;
}

std::optional<std::size_t> naiveFindFirst(std::span<const std::uint8_t> data) {
    const auto it = std::search(data.begin(), data.end(), signature.begin(), signature.end());
    if (it == data.end()) return std::nullopt;
    return static_cast<std::size_t>(it - data.begin());
}

// The vector scan looks at 256 bytes at a time, 32 per load, from the
// first 32-byte boundary on: the signature is placed at every offset of a
// 2 KiB haystack (every part of every load of every stride, and the ends),
// with the haystack at every alignment within a vector. In an empty
// haystack only the signature makes a candidate; in a crowded one
// candidates are everywhere.
TEST(FindFirst, AgreesWithANaiveSearchAtEveryOffsetAndAlignment) {
    constexpr std::size_t size = 2048;
    constexpr std::size_t vector = 32;
    std::vector<std::string> misses;
    for (const bool crowded : {false, true}) {
        for (std::size_t alignment = 0; alignment < vector; ++alignment) {
            auto data = crowded
                            ? nearMisses(size + alignment, static_cast<std::uint32_t>(alignment))
                            : std::vector<std::uint8_t>(size + alignment, 0);
            const std::vector<std::uint8_t> original = data;
            const std::span<const std::uint8_t> haystack = std::span{data}.subspan(alignment);
            ASSERT_EQ(findFirst(haystack, signature), std::nullopt);
            for (std::size_t offset = 0; offset + signature.size() <= size; ++offset) {
                const auto at = data.begin() + static_cast<std::ptrdiff_t>(alignment + offset);
                std::copy(signature.begin(), signature.end(), at);
                const auto found = findFirst(haystack, signature);
                if (found != offset || found != naiveFindFirst(haystack)) {
                    misses.push_back("offset " + std::to_string(offset) + " alignment " +
                                     std::to_string(alignment) + (crowded ? " crowded" : " empty") +
                                     ": " + (found ? std::to_string(*found) : "none"));
                }
                std::copy_n(original.begin() + (at - data.begin()), signature.size(), at);
            }
        }
    }
    EXPECT_EQ(misses.size(), 0U) << "first miss: " << (misses.empty() ? "" : misses.front());
}

TEST(FindInStream, FindsTheFirstMatchWhereverTheBlocksBreak) {
    for (const std::size_t offset : {0U, 1U, 11U, 12U, 13U, 40U, 88U}) {
        auto data = withSignatureAt(offset, 100);
        std::copy(signature.begin(), signature.end(), data.end() - 12);  // a later second match
        for (std::size_t step = 1; step <= 30; ++step) {
            for (const std::size_t bufferSize : {13U, 24U, 64U}) {
                const SearchResult result = searchInSteps(data, step, bufferSize);
                ASSERT_EQ(result.outcome, SearchOutcome::found);
                EXPECT_EQ(result.offset, offset) << "step " << step << " buffer " << bufferSize;
            }
        }
    }
}

TEST(FindInStream, ReportsNoMatchForShortOrNearlyMatchingInput) {
    const std::vector<std::vector<std::uint8_t>> inputs{
        {},
        {signature.begin(), signature.end() - 1},  // the first 11 bytes only
        {0x00, 0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46, 0x00, 0x01},  // Exif
        {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46, 0x00, 0x02},        // JFIF 2.x
    };
    for (const auto& input : inputs) {
        for (const std::size_t step : {1U, 5U, 64U}) {
            EXPECT_EQ(searchInSteps(input, step, 16).outcome, SearchOutcome::notFound);
        }
    }
}

TEST(FindInStream, AsksForReadsThatDoubleUpToWhatTheBufferHolds) {
    std::vector<std::uint8_t> buffer(4096 + streamSearchOverhead(signature.size()));
    std::vector<std::size_t> asked;
    const SearchResult result = findInStream(
        [&](std::span<std::uint8_t> into) -> std::optional<std::size_t> {
            asked.push_back(into.size());
            if (asked.size() == 8) return 0;
            std::fill(into.begin(), into.end(), 0);
            return into.size();
        },
        signature, buffer, 512);
    EXPECT_EQ(result.outcome, SearchOutcome::notFound);
    ASSERT_EQ(asked.size(), 8U);
    EXPECT_EQ(std::vector(asked.begin(), asked.begin() + 4),
              (std::vector<std::size_t>{512, 1024, 2048, 4096}));
    // Then all the room the buffer has, beside the carried bytes.
    EXPECT_GE(asked[4], 4096U);
    EXPECT_LE(asked[4], buffer.size() - signature.size() + 1);
    EXPECT_EQ(std::count(asked.begin() + 4, asked.end(), asked[4]), 4);
}

TEST(FindInStream, FindsASignatureAcrossGrowingReads) {
    // Reads of 100, 200, 400, ... bytes end at 100, 300, 700, 1500, 3100:
    // the signature is placed across each of those ends, and inside a read.
    const std::size_t size = 8000;
    for (const std::size_t end : {100U, 300U, 700U, 1500U, 3100U}) {
        for (std::size_t before = 1; before < signature.size(); ++before) {
            const auto result = searchInSteps(withSignatureAt(end - before, size), size, 2048, 100);
            ASSERT_EQ(result.outcome, SearchOutcome::found) << end << " " << before;
            EXPECT_EQ(result.offset, end - before);
        }
    }
    EXPECT_EQ(searchInSteps(withSignatureAt(5000, size), size, 2048, 100).offset, 5000U);
}

TEST(FindInStream, PassesOnAReadError) {
    std::vector<std::uint8_t> buffer(64);
    int calls = 0;
    const SearchResult result = findInStream(
        [&](std::span<std::uint8_t> into) -> std::optional<std::size_t> {
            if (++calls > 1) return std::nullopt;
            std::fill(into.begin(), into.end(), 0);
            return into.size();
        },
        signature, buffer, 16);
    EXPECT_EQ(result.outcome, SearchOutcome::readFailed);
}

}  // namespace
