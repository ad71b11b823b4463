#include <gtest/gtest.h>

#include <string>

#include "quote_name.h"

namespace {

struct QuoteCase {
    std::string name;
    std::string quoted;
};

void PrintTo(const QuoteCase& c, std::ostream* os) {
    *os << c.quoted;
}

class QuoteName : public testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteName, EscapesWhatCouldBreakTheLine) {
    EXPECT_EQ(quoteName(GetParam().name), GetParam().quoted);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Cases, QuoteName,
    testing::Values(
        QuoteCase{"PGTA5", R"("PGTA5")"}, QuoteCase{"", R"("")"},
        QuoteCase{R"(PGTA"a\b)", R"("PGTA\"a\\b")"}, QuoteCase{"PGTA\n\r\t", R"("PGTA\n\r\t")"},
        QuoteCase{"PGTA\x1b[31m\x7f"s, R"("PGTA\x1b[31m\x7f")"}, QuoteCase{"A\0B"s, R"("A\x00B")"},
        QuoteCase{"PGTA\u00e9\U0001F600\u65E5", "\"PGTA\u00e9\U0001F600\u65E5\""},
        QuoteCase{"\xc2\x80\xc2\x9b\xc2\x9f\xc2\xa0"s, "\"\\u0080\\u009b\\u009f\u00a0\""},
        QuoteCase{"PGTA\xff\xfe"s, R"("PGTA\xff\xfe")"},
        QuoteCase{"\xc3("s, R"("\xc3(")"},                        // lead byte without continuation
        QuoteCase{"\xe6\x97"s, R"("\xe6\x97")"},                  // sequence cut short at the end
        QuoteCase{"\xc0\xaf"s, R"("\xc0\xaf")"},                  // overlong '/'
        QuoteCase{"\xed\xa0\x80"s, R"("\xed\xa0\x80")"},          // UTF-16 surrogate
        QuoteCase{"\xf4\x90\x80\x80"s, R"("\xf4\x90\x80\x80")"},  // past U+10FFFF
        QuoteCase{"\x80\xe2\x82\xac"s, "\"\\x80\u20ac\""}));      // stray continuation, then €

}  // namespace
