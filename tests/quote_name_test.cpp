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
        QuoteCase{"\x80\xe2\x82\xac"s, "\"\\x80\u20ac\""},        // stray continuation, then €
        // The first and last character of every range of lead bytes, shown
        // as they are (from U+0080 to U+009F, C1 controls, escaped), and
        // their invalid neighbours: overlong forms, surrogates, past U+10FFFF.
        QuoteCase{"\x1f \x7e"s, R"("\x1f ~")"}, QuoteCase{"\u00a0\u07ff"s, "\"\u00a0\u07ff\""},
        // Overlong U+007F; DF followed by no continuation byte.
        QuoteCase{"\xc1\xbf\xdf\xc0"s, R"("\xc1\xbf\xdf\xc0")"},
        QuoteCase{"\u0800\u0fff"s, "\"\u0800\u0fff\""},
        QuoteCase{"\xe0\x9f\xbf"s, R"("\xe0\x9f\xbf")"},  // overlong U+07FF
        QuoteCase{"\u1000\ucfff"s, "\"\u1000\ucfff\""},
        QuoteCase{"\ud000\ud7ff"s, "\"\ud000\ud7ff\""},
        QuoteCase{"\xed\xbf\xbf"s, R"("\xed\xbf\xbf")"},  // surrogate U+DFFF
        QuoteCase{"\ue000\uffff"s, "\"\ue000\uffff\""},
        QuoteCase{"\xe1\x7f\x80\xe1\xc0\x80\xe1\x80\xc0"s,  // a byte out of 80-BF
                  R"("\xe1\x7f\x80\xe1\xc0\x80\xe1\x80\xc0")"},
        QuoteCase{"\U00010000\U0003ffff"s, "\"\U00010000\U0003ffff\""},
        QuoteCase{"\xf0\x8f\xbf\xbf"s, R"("\xf0\x8f\xbf\xbf")"},  // overlong U+FFFF
        QuoteCase{"\U00040000\U000fffff"s, "\"\U00040000\U000fffff\""},
        QuoteCase{"\U00100000\U0010ffff"s, "\"\U00100000\U0010ffff\""},
        QuoteCase{"\xf5\x80\x80\x80"s, R"("\xf5\x80\x80\x80")"},  // past U+10FFFF
        // A fourth byte that is no continuation, and a sequence cut short.
        QuoteCase{"\xf1\x80\x80\x7f\xf1\x80\x80"s, R"("\xf1\x80\x80\x7f\xf1\x80\x80")"},
        // Fullwidth PGTA and the wave dash, common in Japanese names.
        QuoteCase{"\uff30\uff27\uff34\uff21\uff5e"s, "\"\uff30\uff27\uff34\uff21\uff5e\""}));

}  // namespace
