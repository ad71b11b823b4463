/*
 * Each two-character group, or a lone last character, becomes one byte: the low eight bits of what
 * strtol reads from it in base 16.
 */
#include <cstdlib>

#include "pgta2jpeg.h"

std::vector<std::uint8_t> hexStringToBytes(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve((hex.size() + 1) / 2);
    for (std::size_t pos = 0; pos < hex.size(); pos += 2) {
        const std::string group = hex.substr(pos, 2);
        const long value = std::strtol(group.c_str(), nullptr, 16);
        bytes.push_back(static_cast<std::uint8_t>(static_cast<unsigned long>(value) & 0xFFU));
    }
    return bytes;
}
