#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform.h"

namespace {

struct NameCase {
    std::wstring native;
    std::string utf8;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    for (const char byte : c.utf8) {
        if (byte >= 0x20 && byte < 0x7F) {
            *os << byte;
        } else {
            *os << "_x" << std::hex << (static_cast<unsigned>(byte) & 0xFFU) << std::dec;
        }
    }
}

class PathText : public testing::TestWithParam<NameCase> {};

TEST_P(PathText, ConvertsUtf16NamesToUtf8) {
    EXPECT_EQ(platform::pathText(std::filesystem::path{GetParam().native}), GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PathText,
    testing::Values(NameCase{L"PGTA5", "PGTA5"}, NameCase{L"PGTA\u00e9", "PGTA\xc3\xa9"},
                    NameCase{L"PGTA\u65e5\u672c", "PGTA\xe6\x97\xa5\xe6\x9c\xac"},
                    NameCase{L"PGTA\xD83D\xDE00", "PGTA\xf0\x9f\x98\x80"},  // a surrogate pair
                    // A lone surrogate keeps its three-byte form, which reports escape.
                    NameCase{L"PGTA\xD800x", "PGTA\xed\xa0\x80x"},
                    NameCase{L"PGTA\xDC00", "PGTA\xed\xb0\x80"}));

}  // namespace
