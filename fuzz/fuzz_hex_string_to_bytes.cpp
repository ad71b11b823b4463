// Any text decodes to one byte per two characters (one more for an odd
// last character), each the low eight bits of strtol over its group.
#include <cstdlib>
#include <string>

#include "pgta2jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    const std::vector<std::uint8_t> decoded = hexStringToBytes(text);
    if (decoded.size() != (size + 1) / 2) std::abort();
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        const std::string group = text.substr(2 * i, 2);
        const auto expected = static_cast<std::uint8_t>(std::strtol(group.c_str(), nullptr, 16));
        if (decoded[i] != expected) std::abort();
    }
    return 0;
}
