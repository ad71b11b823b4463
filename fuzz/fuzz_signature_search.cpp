// The block-wise search, with buffer sizes, first read sizes (which then
// grow) and short reads that the fuzzer picks, must agree with one search
// over the whole input.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "signature_search.h"

namespace {

// The signature searched for: twelve bytes, so each buffer the fuzzer picks is at least thirteen
// bytes long.
const std::vector<std::uint8_t> signature{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10,
                                          0x4A, 0x46, 0x49, 0x46, 0x00, 0x01};

// The expected answer, as std::search gives it: the offset of the first whole match in all the
// data, or nothing when there is none.
std::optional<std::size_t> searchWhole(const std::vector<std::uint8_t>& data) {
    const auto it = std::search(data.begin(), data.end(), signature.begin(), signature.end());
    if (it == data.end()) return std::nullopt;
    return static_cast<std::size_t>(it - data.begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider provider{bytes, size};
    const auto bufferSize =
        provider.ConsumeIntegralInRange<std::size_t>(signature.size() + 1, 4096);
    const auto firstReadSize = provider.ConsumeIntegralInRange<std::size_t>(1, bufferSize);
    // One to eight read sizes, used in turn and then over again for as many reads as the search
    // asks.
    std::vector<std::size_t> readSizes(provider.ConsumeIntegralInRange<std::size_t>(1, 8));
    for (auto& readSize : readSizes)
        readSize = provider.ConsumeIntegralInRange<std::size_t>(1, 5000);
    const std::vector<std::uint8_t> data = provider.ConsumeRemainingBytes<std::uint8_t>();

    // The search over one whole buffer is held to the same answer.
    const std::optional<std::size_t> expected = searchWhole(data);
    if (findFirst(data, signature) != expected) std::abort();

    std::vector<std::uint8_t> buffer(bufferSize);
    std::size_t position = 0;
    std::size_t nextRead = 0;
    const SearchResult result = findInStream(
        [&](std::span<std::uint8_t> into) -> std::optional<std::size_t> {
            const std::size_t wanted = readSizes[nextRead++ % readSizes.size()];
            // Each read gives the least of the size asked for, the room offered and what is left.
            // Once the data are used up this is 0, the end of file. For example, with 10 bytes
            // left, a wanted 5000 and 4096 bytes of room, it gives 10.
            const std::size_t count = std::min({wanted, into.size(), data.size() - position});
            std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(position), count, into.begin());
            position += count;
            return count;
        },
        signature, buffer, firstReadSize);
    // A match must be found at the same offset; with none, only notFound is right, and readFailed
    // or a found fails too.
    if (expected) {
        if (result.outcome != SearchOutcome::found || result.offset != *expected) std::abort();
    } else if (result.outcome != SearchOutcome::notFound) {
        std::abort();
    }
    return 0;
}
