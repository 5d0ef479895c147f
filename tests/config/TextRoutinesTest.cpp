// The text routines used on configuration values and zone entries: blank
// trimming, number parsing and printing, and comma lists.
#include "config/TextRoutines.h"

#include "support/common/Printers.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace velmora::config {
namespace {

using velmora::test::CaseName;
using velmora::test::PrintTo;

// The two int32 limits are the expected values for the edge cases of parsing and printing, and the
// round trip test feeds them in as values.
constexpr std::int32_t Int32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t Int32Min = std::numeric_limits<std::int32_t>::min();

// ---------------------------------------------------------------------------
// TrimBlanks

TEST(TrimBlanks, RemovesOnlyOuterBlanks)
{
    struct Case
    {
        std::string Why;
        std::string Text;
        std::string Expected;
    };
    // 100 + 17 + 183 makes 300 bytes. It starts with 'x' and ends with 'y', so trimming must leave
    // it whole, and the double blanks inside it must survive.
    const std::string inner300 =
        std::string(100, 'x') + "  inner  blanks  " + std::string(183, 'y');
    // 1500 + 1 + 1499 makes 3000 bytes, with one inner blank that must be kept.
    const std::string inner3000 = std::string(1500, 'p') + " " + std::string(1499, 'q');
    const std::vector<Case> cases = {
        {"blanks both ends", "  a b  ", "a b"},
        {"only leading", "   a", "a"},
        {"only trailing", "a   ", "a"},
        {"nothing to trim", "a", "a"},
        {"single blank inside kept", "a b", "a b"},
        {"blanks only", "   ", ""},
        {"single blank", " ", ""},
        {"empty", "", ""},
        {"tabs are not blanks", "\ta\t", "\ta\t"},
        {"blank outside tab removed", " \tx\t ", "\tx\t"},
        {"line break is not a blank", "\n", "\n"},
        {"zero byte is not a blank", std::string(" \0a ", 4), std::string("\0a", 2)},
        {"300-byte value", "  " + inner300 + "   ", inner300},
        {"value longer than an INI line", " " + inner3000 + " ", inner3000},
    };
    // Checks the length sum above, so the "300-byte value" case really is 300 bytes long.
    ASSERT_EQ(inner300.size(), 300u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Why);
        // Taken together, the cases show that only the space character counts as a blank: tab,
        // line break and zero byte stay, even when they sit at the ends.
        EXPECT_EQ(std::string(TrimBlanks(c.Text)), c.Expected);
    }
}

// ---------------------------------------------------------------------------
// StrToIntZero

struct NumberCase
{
    std::string Name;
    std::string Text;
    std::int32_t Expected;
};

// An empty fixture that lets the three suites below share one parameterized test over NumberCase.
class StrToIntZeroTest : public testing::TestWithParam<NumberCase>
{
};

TEST_P(StrToIntZeroTest, ParsesOrGivesZero)
{
    // Every rejected input gives 0, whether it is malformed or out of range, so an expected 0
    // cannot tell "0" apart from a rejection.
    EXPECT_EQ(StrToIntZero(GetParam().Text), GetParam().Expected);
}

// Decimal values outside the int32 range give 0 and do not wrap. For example, 4294967338 is 2^32 +
// 42, so a parser that kept only the low 32 bits would return 42 instead of 0.
INSTANTIATE_TEST_SUITE_P(Decimal, StrToIntZeroTest,
                         testing::ValuesIn(std::vector<NumberCase>{
                             {"Plain", "42", 42},
                             {"BlanksAround", " 42 ", 42},
                             {"Minus", "-7", -7},
                             {"Plus", "+7", 7},
                             {"MinusBlanksAround", "  -7  ", -7},
                             {"Zero", "0", 0},
                             {"MinusZero", "-0", 0},
                             {"LeadingZeros", "007", 7},
                             {"Largest", "2147483647", Int32Max},
                             {"Smallest", "-2147483648", Int32Min},
                             {"LargestWithLeadingZeros", "00000000002147483647", Int32Max},
                             {"JustAboveLargest", "2147483648", 0},
                             {"JustBelowSmallest", "-2147483649", 0},
                             {"FarTooLarge", "99999999999999999999", 0},
                             {"FarTooSmall", "-99999999999999999999", 0},
                             {"WrapsTo32BitsIfUnchecked", "4294967338", 0},
                         }),
                         CaseName<NumberCase>);

// Hex text is read as a 32-bit pattern, so $FFFFFFFF is -1 and 0x80000000 is Int32Min. Leading
// zero digits do not count toward the width, but a ninth significant digit ($100000000 = 2^32)
// gives 0. A sign before the prefix is skipped, so "-$1F" gives 31, not -31.
INSTANTIATE_TEST_SUITE_P(Hexadecimal, StrToIntZeroTest,
                         testing::ValuesIn(std::vector<NumberCase>{
                             {"Dollar", "$1F", 31},
                             {"ZeroX", "0x1f", 31},
                             {"ZeroUpperX", "0X1F", 31},
                             {"LowerX", "x1F", 31},
                             {"UpperX", "X1f", 31},
                             {"MixedCaseDigits", "$aBcD", 0xabcd},
                             {"BlanksAround", "  $10  ", 16},
                             {"EightFsAreMinusOne", "$FFFFFFFF", -1},
                             {"EightFsLowerCase", "0xffffffff", -1},
                             {"HighBitOnly", "0x80000000", Int32Min},
                             {"LargestPositive", "0x7FFFFFFF", Int32Max},
                             {"LeadingZeroDigitsAllowed", "$000000001F", 31},
                             {"MoreThan32Bits", "$100000000", 0},
                             {"MinusBeforePrefixIgnored", "-$1F", 31},
                             {"PlusBeforePrefixIgnored", "+0x1f", 31},
                             {"MinusBeforeZeroXIgnored", "-0x1", 1},
                         }),
                         CaseName<NumberCase>);

// Tabs are not trimmed, hex digits need a prefix, a sign after the prefix is refused, and at most
// one sign may appear. Each of these cases gives 0.
INSTANTIATE_TEST_SUITE_P(NotANumber, StrToIntZeroTest,
                         testing::ValuesIn(std::vector<NumberCase>{
                             {"Empty", "", 0},
                             {"BlanksOnly", "   ", 0},
                             {"TrailingLetter", "12x", 0},
                             {"LeadingLetter", "a12", 0},
                             {"BlankInside", "1 2", 0},
                             {"BlankAfterSign", "- 7", 0},
                             {"SignOnly", "-", 0},
                             {"PlusOnly", "+", 0},
                             {"TwoSigns", "--5", 0},
                             {"MixedSigns", "+-5", 0},
                             {"TrailingSign", "5-", 0},
                             {"LeadingTab", "\t5", 0},
                             {"TrailingTab", "5\t", 0},
                             {"HexDigitsWithoutPrefix", "1F", 0},
                             {"EightFsWithoutPrefix", "FFFFFFFF", 0},
                             {"DollarOnly", "$", 0},
                             {"ZeroXOnly", "0x", 0},
                             {"XOnly", "x", 0},
                             {"NonHexDigit", "0x1g", 0},
                             {"SignAfterPrefix", "$-1", 0},
                             {"PrefixAfterLeadingZeros", "00x1", 0},
                             {"DecimalPoint", "1.5", 0},
                         }),
                         CaseName<NumberCase>);

// ---------------------------------------------------------------------------
// IntToText

TEST(IntToText, ShortestDecimalForm)
{
    struct Case
    {
        std::int32_t Value;
        const char* Expected;
    };
    const std::vector<Case> cases = {
        {0, "0"},
        {-5, "-5"},
        {7, "7"},
        {10, "10"},
        {120, "120"},
        {-100, "-100"},
        {Int32Max, "2147483647"},
        {Int32Min, "-2147483648"},
    };
    // Covers zero, both signs, trailing zeros and both int32 limits. Each value must print with no
    // padding and no plus sign.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Value);
        EXPECT_EQ(IntToText(c.Value), c.Expected);
    }
}

TEST(IntToText, ReadsBackThroughStrToIntZero)
{
    for (const std::int32_t value :
         {0, 1, -1, 42, -42, 86400, 65535, Int32Max, Int32Max - 1, Int32Min, Int32Min + 1}) {
        SCOPED_TRACE(value);
        // Includes Int32Min, whose magnitude does not fit in int32, so both the printer and the
        // parser must handle "-2147483648".
        EXPECT_EQ(StrToIntZero(IntToText(value)), value);
    }
}

// ---------------------------------------------------------------------------
// Comma lists

TEST(CommaCount, CountsCommasOfTrimmedText)
{
    struct Case
    {
        const char* Text;
        std::uint32_t Expected;
    };
    // Empty or blank-only text counts 0 items. Any other text counts its commas plus one after
    // trimming. So " , " trims to "," and gives 2, while "\t" gives 1 because a tab is not
    // trimmed.
    const std::vector<Case> cases = {
        {"", 0},      {"   ", 0},     {"a", 1},
        {"a,,b", 3},  {" , ", 2},     {",", 2},
        {"a,b,c", 3}, {" a , b ", 2}, {"10.0.0.1, 10.0.0.2", 2},
        {"\t", 1},    {"a,", 2},      {",,,", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(CommaCount(c.Text), c.Expected);
    }
}

// Items are numbered from 1. Item 0 and any number past the count, up to the largest uint16
// (65535), give "". Each item loses its outer blanks but keeps its tabs.
TEST(CommaItem, TakesTrimmedItemByNumber)
{
    struct Case
    {
        const char* Text;
        std::uint16_t N;
        const char* Expected;
    };
    const std::vector<Case> cases = {
        {"a, b ,c", 1, "a"}, {"a, b ,c", 2, "b"},   {"a, b ,c", 3, "c"}, {"a,,b", 2, ""},
        {"a,,b", 3, "b"},    {"a,b", 3, ""},        {"a,b", 0, ""},      {"a,b", 65535, ""},
        {" a,b", 1, "a"},    {"x y , z", 1, "x y"}, {",a", 1, ""},       {",a", 2, "a"},
        {"a,b,", 3, ""},     {"", 1, ""},           {"a", 1, "a"},       {"\ta\t,b", 1, "\ta\t"},
    };
    for (const Case& c : cases) {
        // The item number goes into the trace because the same text appears in several cases.
        SCOPED_TRACE(testing::Message() << '"' << c.Text << "\" item " << c.N);
        EXPECT_EQ(std::string(CommaItem(c.Text, c.N)), c.Expected);
    }
}

// For n from 1 to the count every item is there (possibly empty); above the
// count there is none. The items of each text, joined by ",", are written out.
TEST(CommaItem, AgreesWithCommaCount)
{
    struct Case
    {
        const char* Text;
        const char* JoinedItems;
    };
    // "a,b,  " trims to "a,b,", which counts 3 items with an empty third, so the join is "a,b,".
    // Likewise "  ,a" gives an empty first item.
    const std::vector<Case> cases = {
        {"", ""},
        {"   ", ""},
        {"a", "a"},
        {" a , b ,, c ", "a,b,,c"},
        {" , ", ","},
        {",,", ",,"},
        {"ns1.example.com, ns2.example.com", "ns1.example.com,ns2.example.com"},
        {"1, 3600, 600, 86400, 3600", "1,3600,600,86400,3600"},
        {"  ,a", ",a"},
        {"a,b,  ", "a,b,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        const std::uint32_t count = CommaCount(c.Text);
        std::string joined;
        // Rebuilds the list from items 1..count. An empty item still adds its separating comma, so
        // the joined form shows where empty items sit.
        for (std::uint32_t n = 1; n <= count; ++n) {
            if (n > 1)
                joined += ',';
            // CommaItem takes a uint16 number. The counts here are small, so the cast keeps the
            // value.
            joined += CommaItem(c.Text, static_cast<std::uint16_t>(n));
        }
        EXPECT_EQ(joined, c.JoinedItems);
        // Three numbers past the count must also give "". This ties the end of CommaItem's items
        // to CommaCount, including texts where the count is 0.
        for (std::uint32_t n = count + 1; n <= count + 3; ++n)
            EXPECT_EQ(std::string(CommaItem(c.Text, static_cast<std::uint16_t>(n))), "")
                << "item " << n;
    }
}

} // namespace
} // namespace velmora::config
