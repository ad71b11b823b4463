#include <gtest/gtest.h>

#include "pgta2jpeg.h"

namespace {

struct HexCase {
    const char* text;
    std::vector<std::uint8_t> bytes;
};

void PrintTo(const HexCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class HexStringToBytes : public testing::TestWithParam<HexCase> {};

TEST_P(HexStringToBytes, DecodesPairsAsStrtolDoes) {
    EXPECT_EQ(hexStringToBytes(GetParam().text), GetParam().bytes) << "text: " << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HexStringToBytes,
    testing::Values(HexCase{"FFD8FFE000104A4649460001",
                            {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46, 0x00,
                             0x01}},
                    HexCase{"", {}}, HexCase{"ffd8aB", {0xFF, 0xD8, 0xAB}},
                    HexCase{"ABC", {0xAB, 0x0C}},  // odd length: the last digit stands alone
                    HexCase{"ZZ", {0x00}},         // no digit at all
                    HexCase{"1G", {0x01}},         // conversion stops at the first non-digit
                    HexCase{"-1", {0xFF}},         // low eight bits of a negative value
                    HexCase{"+F", {0x0F}}, HexCase{" 7", {0x07}},  // leading white space is skipped
                    HexCase{"0x", {0x00}},  // a prefix with no digit after it
                    HexCase{"G1FF", {0x00, 0xFF}}));

TEST(HexStringToBytes, GivesOneByteForEveryTwoCharactersAndOneForAnOddLast) {
    for (std::size_t length = 0; length < 9; ++length) {
        EXPECT_EQ(hexStringToBytes(std::string(length, '7')).size(), (length + 1) / 2);
    }
}

}  // namespace
