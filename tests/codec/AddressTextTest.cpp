// Address texts and their bytes: which texts are a dotted quad, which are an
// IPv6 address and what their one canonical form is, and the nibble labels of
// ".ip6.arpa" names.
#include "codec/AddressText.h"

#include "support/common/Notation.h"
#include "support/common/Printers.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace velmora::codec {
namespace {

using test::CaseName;
using test::Hex;
using test::PrintTo;
using test::Wire;

// The labels of fd00::10 below ".ip6.arpa", lowest nibble first.
constexpr const char* Fd00Nibbles =
    "0.1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.d.f";
// The same address as 16 bytes in network order, 0xfd 0x00 first and 0x00 0x10 last, which
// Fd00Nibbles lists in reverse, nibble by nibble.
constexpr const char* Fd00Bytes = "fd 00 00 00 00 00 00 00 00 00 00 00 00 00 00 10";

// One text and the bytes it must read to, shared by the dotted-quad and the ip6.arpa tests.
struct BytesCase
{
    const char* Name;
    const char* Text;
    const char* Expected; // notation; empty: not read
};

class DottedQuadBytesTest : public testing::TestWithParam<BytesCase>
{
};

TEST_P(DottedQuadBytesTest, ReadsFourDecimalNumbers)
{
    const BytesCase& c = GetParam();
    EXPECT_EQ(Hex(DottedQuadBytes(c.Text)), Hex(Wire(c.Expected)));
    // IsDottedQuad has to agree with DottedQuadBytes: true for exactly the cases whose expected
    // notation is not empty.
    EXPECT_EQ(IsDottedQuad(c.Text), *c.Expected != '\0');
}

// Unlike AddressToBytes in the DNS codec, which keeps 300 as 300 modulo 256 and pads short texts
// with zeros, DottedQuadBytes refuses any text that is not four plain decimal parts of 0 to 255
// with at most three digits each; 010 reads as ten, not as octal eight.
INSTANTIATE_TEST_SUITE_P(Texts, DottedQuadBytesTest,
                         testing::ValuesIn(std::vector<BytesCase>{
                             {"Plain", "192.0.2.10", "c0 00 02 0a"},
                             {"Limits", "0.0.0.255", "00 00 00 ff"},
                             {"LeadingZeroIsDecimal", "010.001.0.9", "0a 01 00 09"},
                             {"PartOverRange", "300.1.2.3", ""},
                             {"PartOfFourDigits", "0010.1.2.3", ""},
                             {"ThreeParts", "10.0.1", ""},
                             {"FiveParts", "1.2.3.4.5", ""},
                             {"EmptyPart", "1..2.3", ""},
                             {"TrailingDot", "1.2.3.4.", ""},
                             {"Blank", "1.2.3.4 ", ""},
                             {"Sign", "+1.2.3.4", ""},
                             {"Hex", "0x1.2.3.4", ""},
                             {"Ipv6", "fd00::1", ""},
                             {"Empty", "", ""},
                         }),
                         CaseName<BytesCase>);

struct Ipv6Case
{
    const char* Name;
    const char* Text;
    const char* Canonical; // empty: no IPv6 address
};

class Ipv6TextTest : public testing::TestWithParam<Ipv6Case>
{
};

// Every spelling of an address reads to the same bytes, and those bytes write
// as the one canonical text.
TEST_P(Ipv6TextTest, ReadsAnySpellingAndWritesTheCanonicalOne)
{
    const Ipv6Case& c = GetParam();
    // Each case checks four functions against one expectation, so the reader, the validity test
    // and the writer cannot drift apart.
    EXPECT_EQ(CanonicalIpv6(c.Text), c.Canonical);
    const std::string bytes = Ipv6Bytes(c.Text);
    // A refused text gives no bytes at all rather than a zeroed address.
    EXPECT_EQ(bytes.size(), *c.Canonical ? Ipv6Size : 0u);
    EXPECT_EQ(IsIpv6Address(c.Text), *c.Canonical != '\0');
    // Writing the bytes back must give the canonical text, so for a refused text Ipv6Text of the
    // empty result has to be empty too.
    EXPECT_EQ(Ipv6Text(bytes), c.Canonical);
}

// In 2001:db8:0:0:1:0:0:1 the zero runs at groups 2 to 3 and 5 to 6 are equally long and the
// earlier one becomes '::'; a lone zero group is never shortened. A scope suffix, brackets, a
// leading blank, a plain IPv4 text and a text of thirteen groups are all refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, Ipv6TextTest,
    testing::ValuesIn(std::vector<Ipv6Case>{
        {"Compressed", "fd00::10", "fd00::10"},
        {"ZerosWrittenOut", "fd00:0:0::10", "fd00::10"},
        {"EveryGroup", "FD00:0000:0000:0000:0000:0000:0000:0010", "fd00::10"},
        {"LongestZeroRunShortened", "2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
        {"SingleZeroGroupKept", "2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
        {"Loopback", "::1", "::1"},
        {"Unspecified", "::", "::"},
        {"Ipv4Mapped", "::ffff:192.0.2.1", "::ffff:192.0.2.1"},
        {"LinkLocal", "fe80::1", "fe80::1"},
        {"Scope", "fe80::1%eth0", ""},
        {"TwoCompressions", "fd00::1::2", ""},
        {"NineGroups", "1:2:3:4:5:6:7:8:9", ""},
        {"GroupOfFiveDigits", "fd000::1", ""},
        {"NotHex", "fd00::g", ""},
        {"Brackets", "[fd00::1]", ""},
        {"Blank", " fd00::1", ""},
        {"Ipv4", "192.0.2.1", ""},
        {"Name", "host.lan", ""},
        {"Empty", "", ""},
        {"LongText", "0000:0000:0000:0000:0000:0000:0000:0000:0000:0000:0000:0000:0001", ""},
    }),
    CaseName<Ipv6Case>);

TEST(Ipv6TextTest, TextWithZeroByteIsNoAddress)
{
    // The four bytes hold a NUL after '::1'; the NUL makes the text no address rather than ending
    // it early.
    EXPECT_EQ(Ipv6Bytes(std::string("::1\0", 4)), "");
    // Only exactly 16 bytes write as text: 15 and 17 give the empty string.
    EXPECT_EQ(Ipv6Text(std::string(15, '\0')), "");
    EXPECT_EQ(Ipv6Text(std::string(17, '\0')), "");
}

class Ip6ArpaBytesTest : public testing::TestWithParam<BytesCase>
{
};

TEST_P(Ip6ArpaBytesTest, ReadsThirtyTwoNibbles)
{
    // A text that is not exactly 32 single hex-digit labels reads to no bytes, shown by an empty
    // expected notation.
    EXPECT_EQ(Hex(Ip6ArpaBytes(GetParam().Text)), Hex(Wire(GetParam().Expected)));
}

// Each pair of labels forms one byte, the second label of the pair being its high nibble: in
// EveryDigit the first pair f.e gives the last byte 0xef and the final pair 1.0 gives the first
// byte 0x01. Capital hex digits are read like small ones; 31 or 33 labels, a two-digit label, a
// non-hex digit and a trailing dot are refused.
INSTANTIATE_TEST_SUITE_P(
    Labels, Ip6ArpaBytesTest,
    testing::ValuesIn(std::vector<BytesCase>{
        {"LowestNibbleFirst", Fd00Nibbles, Fd00Bytes},
        {"CapitalLetters", "0.1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.D.F",
         Fd00Bytes},
        {"Loopback", "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0",
         "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01"},
        {"EveryDigit", "f.e.d.c.b.a.9.8.7.6.5.4.3.2.1.0.f.e.d.c.b.a.9.8.7.6.5.4.3.2.1.0",
         "01 23 45 67 89 ab cd ef 01 23 45 67 89 ab cd ef"},
        {"ThirtyOneLabels", "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0", ""},
        {"ThirtyThreeLabels", "0.1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0",
         ""},
        {"LabelOfTwoDigits", "10.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0", ""},
        {"NotHex", "g.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0", ""},
        {"TrailingDot", "0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.", ""},
        {"Empty", "", ""},
    }),
    CaseName<BytesCase>);

} // namespace
} // namespace velmora::codec
