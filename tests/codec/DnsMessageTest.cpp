// The DNS message codec against hand-written wire bytes: number and address
// conversions, name encoding with compression, headers and questions, query
// parsing, and records of every type appended to a reply.
#include "codec/DnsMessage.h"

#include "support/common/Notation.h"
#include "support/common/Printers.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace velmora::codec {
namespace {

using test::CaseName;
using test::Hex;
using test::PrintTo;
using test::Wire;

// A reply started for web.example.com, type A, with ANCOUNT as given. The
// question name is written in full at offset 12: 'example' at 0x10, 'com' at
// 0x18; the reply is 33 bytes long.
std::string WebReply(const char* anCount = "00 00")
{
    // Callers pass ANCOUNT as notation, so WebReply("00 01") is the expected message after one
    // successful AppendRecord on WebReply().
    return Wire(std::string("12 34 85 00 00 01 ") + anCount + " 00 00 00 00" +
                " 03 'web' 07 'example' 03 'com' 00 00 01 00 01");
}

// A label of `length` copies of `c`, as name text.
std::string Label(std::size_t length, char c = 'a')
{
    return std::string(length, c);
}

// A name of three 63-byte labels and one of `lastLength` bytes: on the wire
// 193 + lastLength + 2 bytes, so 61 gives exactly 255.
std::string LongName(std::size_t lastLength)
{
    // Each 63-byte label costs 64 bytes on the wire, the last label lastLength + 1 and the root
    // one more: 3 × 64 + 62 + 1 = 255 for lastLength 61, and 256 for 62.
    return Label(63, 'a') + "." + Label(63, 'b') + "." + Label(63, 'c') + "." +
           Label(lastLength, 'd');
}

// ---------------------------------------------------------------------------
// Numbers and addresses

TEST(WordToBytes, MostSignificantByteFirst)
{
    struct Case
    {
        std::uint16_t Value;
        const char* Expected;
    };
    // 0x1234 becoming 12 34 and 0xff00 becoming ff 00 show that the high byte goes first.
    const std::vector<Case> cases = {
        {0, "00 00"}, {1, "00 01"}, {0x1234, "12 34"}, {0xff00, "ff 00"}, {0xffff, "ff ff"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Value);
        EXPECT_EQ(Hex(WordToBytes(c.Value)), Hex(Wire(c.Expected)));
    }
}

TEST(LongToBytes, MostSignificantByteFirstInTwosComplement)
{
    struct Case
    {
        std::int32_t Value;
        const char* Expected;
    };
    // 86400 is 0x15180, so 00 01 51 80; negative values are written as 32-bit two's complement, -1
    // as ff ff ff ff and the minimum as 80 00 00 00.
    const std::vector<Case> cases = {
        {0, "00 00 00 00"},
        {86400, "00 01 51 80"},
        {0x01020304, "01 02 03 04"},
        {-1, "ff ff ff ff"},
        {-2, "ff ff ff fe"},
        {std::numeric_limits<std::int32_t>::max(), "7f ff ff ff"},
        {std::numeric_limits<std::int32_t>::min(), "80 00 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Value);
        EXPECT_EQ(Hex(LongToBytes(c.Value)), Hex(Wire(c.Expected)));
    }
}

struct AddressCase
{
    std::string Name;
    std::string Text;
    std::string Expected;
};

class AddressToBytesTest : public testing::TestWithParam<AddressCase>
{
};

TEST_P(AddressToBytesTest, GivesFourBytes)
{
    EXPECT_EQ(Hex(AddressToBytes(GetParam().Text)), Hex(Wire(GetParam().Expected)));
}

// AddressToBytes reads leniently: missing parts stay 0, parts past the fourth are dropped, an
// empty part counts as 0, and each part is kept modulo 256, so 300 gives 44 = 0x2c.
INSTANTIATE_TEST_SUITE_P(
    Vectors, AddressToBytesTest,
    testing::ValuesIn(std::vector<AddressCase>{
        {"FourParts", "10.0.0.1", "0a 00 00 01"},
        {"AllOnes", "255.255.255.255", "ff ff ff ff"},
        {"TwoPartsPaddedWithZeros", "10.1", "0a 01 00 00"},
        {"EmptyText", "", "00 00 00 00"},
        {"FifthPartDropped", "1.2.3.4.5", "01 02 03 04"},
        {"PartKeptModulo256", "300.1.1.1", "2c 01 01 01"},
        {"EmptyPartIsZero", "1..2", "01 00 02 00"},
        {"TrailingDotClosesEmptyPart", "1.2.3.", "01 02 03 00"},
        {"TrailingDotAfterFourthPartDropped", "1.2.3.4.", "01 02 03 04"},
        // Non-digits add their code minus 48: 'a' is 49, 'b' 50, ...
        {"LettersAccumulateLikeDigits", "a.b.c.d", "31 32 33 34"},
        // A blank adds -16, which wraps to 240; then 240 * 10 + 1 = 2401 = 0x961.
        {"NegativeContributionWraps", " 1", "61 00 00 00"},
    }),
    CaseName<AddressCase>);

TEST(ReverseLabels, ReversesPiecesKeepingEmptyOnes)
{
    struct Case
    {
        const char* Text;
        const char* Expected;
    };
    // Pieces are split at every dot, so empty pieces survive and move: 'a.' splits into 'a' and an
    // empty piece and reverses to '.a'.
    const std::vector<Case> cases = {
        {"4.3.2.1", "1.2.3.4"}, {"1.0.168.192.IN-ADDR.ARPA", "ARPA.IN-ADDR.192.168.0.1"},
        {"single", "single"},   {"", ""},
        {"a..b", "b..a"},       {"a.", ".a"},
        {".a.b", "b.a."},       {".", "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(ReverseLabels(c.Text), c.Expected);
    }
}

// ---------------------------------------------------------------------------
// EncodeName

TEST(EncodeName, WritesLabelsInFullAgainstEmptyMessage)
{
    struct Case
    {
        const char* Text;
        const char* Expected;
    };
    // An empty message offers nothing to point at, so each name is spelled out in full, and
    // IsEncodableName accepts every one of these texts, empty labels included.
    const std::vector<Case> cases = {
        {"web.example.com", "03 'web' 07 'example' 03 'com' 00"},
        {"a", "01 'a' 00"},
        {"MiXeD.Case", "05 'MiXeD' 04 'Case' 00"},
        {"", "00"},
        // Empty labels are dropped rather than written as zero-length labels.
        {"example.com.", "07 'example' 03 'com' 00"},
        {".example.com", "07 'example' 03 'com' 00"},
        {"example..com", "07 'example' 03 'com' 00"},
        {"..example...com..", "07 'example' 03 'com' 00"},
        {".", "00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(Hex(EncodeName(c.Text, "")), Hex(Wire(c.Expected)));
        EXPECT_TRUE(IsEncodableName(c.Text));
    }
}

TEST(EncodeName, AcceptsNamesAtTheLengthLimits)
{
    const std::string label63 = Label(63);
    EXPECT_TRUE(IsEncodableName(label63));
    // 0x3f is the length byte 63.
    EXPECT_EQ(Hex(EncodeName(label63, "")), Hex(Wire("3f") + label63 + Wire("00")));

    const std::string name255 = LongName(61);
    EXPECT_TRUE(IsEncodableName(name255));
    // 0x3d is the length byte 61 of the last label.
    const std::string expected = Wire("3f") + Label(63, 'a') + Wire("3f") + Label(63, 'b') +
                                 Wire("3f") + Label(63, 'c') + Wire("3d") + Label(61, 'd') +
                                 Wire("00");
    // Checks the hand-built expectation itself before comparing: its 255 bytes must equal
    // MaxWireNameLength.
    ASSERT_EQ(expected.size(), MaxWireNameLength);
    EXPECT_EQ(Hex(EncodeName(name255, "")), Hex(expected));
    // A trailing dot is dropped, so it does not count against the limit.
    EXPECT_EQ(Hex(EncodeName(name255 + ".", "")), Hex(expected));
}

TEST(EncodeName, RefusesNamesWithoutValidEncoding)
{
    struct Case
    {
        std::string Why;
        std::string Text;
    };
    // LongName(62) is one byte past the 255-byte limit on the wire; the last case doubles a name
    // that is already too long.
    const std::vector<Case> cases = {
        {"label of 64 bytes", Label(64)},
        {"long label in the middle", "www." + Label(64) + ".com"},
        {"label of 255 bytes", Label(255)},
        {"label of 256 bytes (length byte would wrap to 0)", Label(256)},
        {"256 bytes on the wire", LongName(62)},
        {"far too long", LongName(63) + "." + LongName(63)},
    };
    // A message that holds every suffix a pointer could be made to.
    const std::string message = WebReply();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Why);
        EXPECT_FALSE(IsEncodableName(c.Text));
        // The refusal holds against an empty message, against WebReply with its web.example.com
        // suffixes, and with '.com' appended as a suffix that could be pointed at: an empty result
        // in every form, never a shortened or partial name.
        EXPECT_EQ(Hex(EncodeName(c.Text, "")), "");
        EXPECT_EQ(Hex(EncodeName(c.Text, message)), "");
        EXPECT_EQ(Hex(EncodeName(c.Text + ".com", message)), "");
    }
}

struct CompressionCase
{
    std::string Name;
    std::string Text;
    std::string Message;
    std::string Expected;
};

class EncodeNameCompression : public testing::TestWithParam<CompressionCase>
{
};

// In MessageAsLongAsName the 12 header bytes plus 03 'com' 00 make 17, equal to the 17-byte
// encoded name, so 'com' at 12 is used; with one header byte less, as in MessageShorterThanName,
// the name is spelled out.
TEST_P(EncodeNameCompression, PointsAtLongestSuffixEarliestOccurrence)
{
    // In FoundInsideAnotherLabel the 06 at offset 12 claims 'xx' 02 'ab' 00, yet 02 'ab' 00 at 15
    // = 0x0f still matches, as the search ignores label bounds; in LongerSuffixBeatsEarlierShorter
    // 'com' at 12 loses to example.com at 17 = 0x11.
    EXPECT_EQ(Hex(EncodeName(GetParam().Text, GetParam().Message)), Hex(Wire(GetParam().Expected)));
}

// A pointer is 0xc000 plus an offset: c0 0c points at 12, where the question name starts, c0 10 at
// 16, where 'example' begins after 03 'web', and c0 18 at 24, where 'com' begins. 'WEB' does not
// match the bytes of 'web', but its suffix example.com still does.
INSTANTIATE_TEST_SUITE_P(
    Vectors, EncodeNameCompression,
    testing::ValuesIn(std::vector<CompressionCase>{
        // Against a reply started for web.example.com.
        {"QuestionNameItself", "web.example.com", WebReply(), "c0 0c"},
        {"SiblingSharesDomain", "mail.example.com", WebReply(), "04 'mail' c0 10"},
        {"OnlyLastLabelShared", "mail.other.com", WebReply(), "04 'mail' 05 'other' c0 18"},
        {"CaseSensitiveFirstLabel", "WEB.example.com", WebReply(), "03 'WEB' c0 10"},
        {"NoSuffixShared", "example.org", WebReply(), "07 'example' 03 'org' 00"},
        {"SuffixAlone", "com", WebReply(), "c0 18"},
        {"RepairedNameStillCompressed", "mail.example.com.", WebReply(), "04 'mail' c0 10"},
        {"RootNeverSearched", "", WebReply(), "00"},
        // Against arbitrary bytes after a 12-byte header: the search is
        // byte-exact and at any offset.
        {"FoundAtAnyOffset", "com", Wire("00 00 00 00 00 00 00 00 00 00 00 00 'ab' 03 'com' 00"),
         "c0 0e"},
        {"FoundInsideAnotherLabel", "ab",
         Wire("00 00 00 00 00 00 00 00 00 00 00 00 06 'xx' 02 'ab' 00"), "c0 0f"},
        {"LongerSuffixBeatsEarlierShorter", "mail.example.com",
         Wire("00 00 00 00 00 00 00 00 00 00 00 00 03 'com' 00 07 'example' 03 'com' 00"),
         "04 'mail' c0 11"},
        {"EarliestOccurrenceWins", "www.example.com",
         Wire("00 00 00 00 00 00 00 00 00 00 00 00 07 'example' 03 'com' 00 07 'example' 03 'com' "
              "00"),
         "03 'www' c0 0c"},
        // Never into the header, whose counts and flags change later.
        {"NeverIntoHeader", "com", Wire("03 'com' 00 00 00 00 00 00 00 00 00"), "03 'com' 00"},
        {"UpperCaseBytesDoNotMatch", "com", Wire("ff ff 03 'COM' 00"), "03 'com' 00"},
        {"RootOfMessageWithZeroBytesNotSearched", "", Wire("00 00 00 00 00"), "00"},
        // Compression is tried only when the message is at least as long as
        // the encoded name (17 bytes here).
        {"MessageAsLongAsName", "web.example.com",
         Wire("00 00 00 00 00 00 00 00 00 00 00 00 03 'com' 00"), "03 'web' 07 'example' c0 0c"},
        {"MessageShorterThanName", "web.example.com",
         Wire("00 00 00 00 00 00 00 00 00 00 00 03 'com' 00"), "03 'web' 07 'example' 03 'com' 00"},
        {"EmptyMessage", "web.example.com", "", "03 'web' 07 'example' 03 'com' 00"},
    }),
    CaseName<CompressionCase>);

TEST(EncodeName, PointsOnlyToOffsetsAPointerCanHold)
{
    // MaxPointerOffset filler bytes put the next byte at that offset; the pointer ff ff is 0xc000
    // | 0x3fff.
    const std::string filler(MaxPointerOffset, '\xff');
    // 'com' at 0x3fff: the highest offset a pointer can express.
    EXPECT_EQ(Hex(EncodeName("com", filler + Wire("03 'com' 00"))), Hex(Wire("ff ff")));
    // 'com' at 0x4000: written in full.
    EXPECT_EQ(Hex(EncodeName("com", filler + Wire("ff 03 'com' 00"))), Hex(Wire("03 'com' 00")));

    // 'example.com' first occurs at 0x4000 only, so the shorter suffix 'com'
    // at 0x10 is used instead.
    std::string message = Wire("ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff 03 'com' 00");
    // Pads the message to 0x4000 bytes, so example.com starts one byte past the highest offset a
    // pointer can hold.
    message.append(0x4000 - message.size(), '\xff');
    message += Wire("07 'example' 03 'com' 00");
    EXPECT_EQ(Hex(EncodeName("www.example.com", message)),
              Hex(Wire("03 'www' 07 'example' c0 10")));
}

// ---------------------------------------------------------------------------
// Headers and questions

TEST(BuildHeader, PacksFlagsAndCounts)
{
    // Byte 2 holds QR 0x80, OPCODE in bits 3 to 6, AA 0x04, TC 0x02 and RD 0x01; byte 3 holds RA
    // 0x80 and RCODE in its low four bits. OPCODE 2 gives 2 << 3 = 0x10; 0x1f is cut to 0x0f,
    // giving 0x78; RCODE 0x13 is cut to 3; with everything set byte 2 is 0x80 | 0x78 | 0x07 = 0xff
    // and byte 3 is 0x8f.
    struct Case
    {
        const char* Name;
        std::uint16_t Id;
        bool Qr, Aa, Tc, Rd, Ra;
        std::uint8_t Opcode, ResponseCode;
        std::uint16_t QdCount, AnCount, NsCount, ArCount;
        const char* Expected;
    };
    const std::vector<Case> cases = {
        {"all clear", 0, false, false, false, false, false, 0, 0, 0, 0, 0, 0,
         "00 00 00 00 00 00 00 00 00 00 00 00"},
        {"QR", 0xabcd, true, false, false, false, false, 0, 0, 0, 0, 0, 0,
         "ab cd 80 00 00 00 00 00 00 00 00 00"},
        {"OPCODE 2", 1, false, false, false, false, false, 2, 0, 0, 0, 0, 0,
         "00 01 10 00 00 00 00 00 00 00 00 00"},
        {"OPCODE cut to 4 bits", 1, false, false, false, false, false, 0x1f, 0, 0, 0, 0, 0,
         "00 01 78 00 00 00 00 00 00 00 00 00"},
        {"AA", 1, false, true, false, false, false, 0, 0, 0, 0, 0, 0,
         "00 01 04 00 00 00 00 00 00 00 00 00"},
        {"TC", 1, false, false, true, false, false, 0, 0, 0, 0, 0, 0,
         "00 01 02 00 00 00 00 00 00 00 00 00"},
        {"RD", 1, false, false, false, true, false, 0, 0, 0, 0, 0, 0,
         "00 01 01 00 00 00 00 00 00 00 00 00"},
        {"RA", 1, false, false, false, false, true, 0, 0, 0, 0, 0, 0,
         "00 01 00 80 00 00 00 00 00 00 00 00"},
        {"RCODE 5", 1, false, false, false, false, false, 0, 5, 0, 0, 0, 0,
         "00 01 00 05 00 00 00 00 00 00 00 00"},
        {"RCODE cut to 4 bits", 1, false, false, false, false, false, 0, 0x13, 0, 0, 0, 0,
         "00 01 00 03 00 00 00 00 00 00 00 00"},
        {"counts", 0xffff, false, false, false, false, false, 0, 0, 1, 0x0102, 0xffff, 0x0300,
         "ff ff 00 00 00 01 01 02 ff ff 03 00"},
        {"everything set", 0x8001, true, true, true, true, true, 15, 15, 0, 0, 0, 0,
         "80 01 ff 8f 00 00 00 00 00 00 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Hex(BuildHeader(c.Id, c.Qr, c.Aa, c.Tc, c.Rd, c.Ra, c.Opcode, c.ResponseCode,
                                  c.QdCount, c.AnCount, c.NsCount, c.ArCount)),
                  Hex(Wire(c.Expected)));
    }
}

TEST(BuildReplyHeader, SetsRdAndOneQuestion)
{
    // With the flag true byte 2 is 0x85, QR, AA and RD; with false it is 0x01, RD alone. The third
    // argument lands in byte 3 as RCODE, and in each case QDCOUNT is 1 while the other counts are
    // 0.
    EXPECT_EQ(Hex(BuildReplyHeader(0x1234, true, 0)),
              Hex(Wire("12 34 85 00 00 01 00 00 00 00 00 00")));
    EXPECT_EQ(Hex(BuildReplyHeader(0xbeef, false, 3)),
              Hex(Wire("be ef 01 03 00 01 00 00 00 00 00 00")));
    EXPECT_EQ(Hex(BuildReplyHeader(1, true, 2)), Hex(Wire("00 01 85 02 00 01 00 00 00 00 00 00")));
}

TEST(EncodeQuestion, NameTypeAndClassIn)
{
    struct Case
    {
        std::string Name;
        std::uint16_t QType;
        const char* Expected;
    };
    // The name, then QTYPE, then QCLASS 00 01; an unencodable name yields no question at all
    // rather than a partial one.
    const std::vector<Case> cases = {
        {"web.example.com", RecordType::A, "03 'web' 07 'example' 03 'com' 00 00 01 00 01"},
        {"", RecordType::NS, "00 00 02 00 01"},
        {"a.b", 0xabcd, "01 'a' 01 'b' 00 ab cd 00 01"},
        {"a.b.", RecordType::AXFR, "01 'a' 01 'b' 00 00 fc 00 01"},
        {Label(64) + ".com", RecordType::A, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Hex(EncodeQuestion(c.Name, c.QType)), Hex(Wire(c.Expected)));
    }
}

// ---------------------------------------------------------------------------
// ParseQuery

struct ParseCase
{
    std::string Name;
    std::string Message;
    std::uint16_t Id;
    std::string QName;
    std::uint16_t QType;
};

class ParseQueryTest : public testing::TestWithParam<ParseCase>
{
};

TEST_P(ParseQueryTest, ReadsIdNameAndType)
{
    // The name is compared through Hex because some parsed names, as in PointerInShortMessage,
    // hold bytes that are not printable.
    const TParsedQuery query = ParseQuery(GetParam().Message);
    EXPECT_EQ(query.Id, GetParam().Id);
    EXPECT_EQ(Hex(query.Name), Hex(GetParam().QName));
    EXPECT_EQ(query.QType, GetParam().QType);
}

std::vector<ParseCase> ParseCases()
{
    // QDCOUNT 1 is not required: FlagsAndCountsIgnored parses a question under a header whose
    // QDCOUNT is 0.
    const std::string header = Wire("ab cd 01 00 00 01 00 00 00 00 00 00");
    const std::string name = Wire("03 'web' 07 'example' 03 'com'");
    // Under 12 bytes ParseQuery gives id 0 and no name. The name runs to a zero byte or to the
    // end; a label claiming more bytes than remain keeps what is there, and a label holding a dot
    // gives the same text as two labels. QTYPE is read only when both its bytes are present, else
    // it is 0. A length byte of 0xc0 is taken as 192 label bytes, so in PointerInShortMessage the
    // five bytes behind it become the name and no QTYPE is left.
    return {
        {"Empty", "", 0, "", 0},
        {"ElevenBytes", Wire("ab cd 01 00 00 01 00 00 00 00 00"), 0, "", 0},
        {"HeaderOnly", header, 0xabcd, "", 0},
        {"FullQuestion", header + name + Wire("00 00 01 00 01"), 0xabcd, "web.example.com", 1},
        {"MissingQclass", header + name + Wire("00 00 01"), 0xabcd, "web.example.com", 1},
        {"OneQtypeByte", header + name + Wire("00 00"), 0xabcd, "web.example.com", 0},
        {"NoQtype", header + name + Wire("00"), 0xabcd, "web.example.com", 0},
        {"NameWithoutZeroByte", header + name, 0xabcd, "web.example.com", 0},
        {"LabelRunsOffTheEnd", header + Wire("07 'exa'"), 0xabcd, "exa", 0},
        {"RootName", header + Wire("00 00 02 00 01"), 0xabcd, "", 2},
        {"LabelHoldingDot", header + Wire("03 'a.b' 00 00 01"), 0xabcd, "a.b", 1},
        // A pointer is read as a label of 192 bytes.
        {"PointerInShortMessage", header + Wire("c0 0c 00 01 00 01"), 0xabcd,
         Wire("0c 00 01 00 01"), 0},
        {"PointerAsLongLabel", header + Wire("c0") + Label(192) + Wire("00 00 0f"), 0xabcd,
         Label(192), 15},
        // Flags, counts, QCLASS and whatever follows QTYPE are not looked at.
        {"FlagsAndCountsIgnored", Wire("ff fe f8 8f 00 00 ff ff ff ff ff ff 01 'x' 00 00 1c"),
         0xfffe, "x", 28},
        {"TrailingBytesIgnored", header + Wire("01 'x' 00 00 0f 00 01 c0 0c 00 0f"), 0xabcd, "x",
         15},
    };
}

INSTANTIATE_TEST_SUITE_P(Messages, ParseQueryTest, testing::ValuesIn(ParseCases()),
                         CaseName<ParseCase>);

// ---------------------------------------------------------------------------
// StartReply

TEST(StartReply, HeaderAndRebuiltQuestion)
{
    struct Case
    {
        std::string Why;
        std::uint16_t Id;
        std::string Name;
        std::uint16_t QType;
        std::uint8_t ResponseCode;
        const char* Expected;
    };
    // Each expected reply equals BuildReplyHeader's header with the flag true and the given
    // response code, followed by EncodeQuestion's bytes; 01 61 01 62 00 is a.b.
    const std::vector<Case> cases = {
        {"plain", 0x1234, "a.b", 1, 0,
         "12 34 85 00 00 01 00 00 00 00 00 00 01 61 01 62 00 00 01 00 01"},
        {"response code", 0x1234, "a.b", 1, 1,
         "12 34 85 01 00 01 00 00 00 00 00 00 01 61 01 62 00 00 01 00 01"},
        {"root, AXFR", 0xffff, "", RecordType::AXFR, 0,
         "ff ff 85 00 00 01 00 00 00 00 00 00 00 00 fc 00 01"},
        {"trailing dot dropped", 0x0001, "a.b.", RecordType::ANY, 2,
         "00 01 85 02 00 01 00 00 00 00 00 00 01 61 01 62 00 00 ff 00 01"},
        {"unencodable name", 0x1234, Label(64), 1, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Why);
        // An unencodable name gives an empty string, with no header either.
        EXPECT_EQ(Hex(StartReply(c.Id, c.Name, c.QType, c.ResponseCode)), Hex(Wire(c.Expected)));
    }
}

// ---------------------------------------------------------------------------
// AppendRecord

struct RecordCase
{
    std::string Name;
    std::uint16_t Type;
    std::string Owner;
    std::int32_t Ttl;
    // The text arguments: an address for A and AAAA, target names for NS, CNAME, PTR, MX, SOA and
    // RP, and the strings of HINFO and TXT.
    std::string Data1;
    std::string Data2;
    // The numeric arguments: MX takes its preference from N1 and SOA writes all five as 32-bit
    // numbers in order; A ignores them, as AIgnoresUnusedArguments shows.
    std::int32_t N1, N2, N3, N4, N5;
    // The record as appended behind WebReply().
    std::string Record;
};

class AppendRecordToReply : public testing::TestWithParam<RecordCase>
{
};

TEST_P(AppendRecordToReply, AppendsRecordAndCountsIt)
{
    // Each record is owner, TYPE, CLASS 00 01, TTL and RDLENGTH, then RDATA: A writes 00 04 and
    // four address bytes, TTL 86400 is 00 01 51 80, and the root owner in NSForRoot is the single
    // byte 00.
    const RecordCase& c = GetParam();
    // In SOAIntoQuestion RDLENGTH 0x27 = 39 is 6 bytes of MNAME (03 'ns1' c0 10), 13 of RNAME and
    // 20 of numbers: 2024 = 0x7e8, 7200 = 0x1c20, 1800 = 0x708, 1209600 = 0x127500 and 3600. In
    // SOANamesEncodedAgainstSameState both names are spelled out, 15 + 22 + 20 = 57 = 0x39, and -1
    // is ff ff ff ff; RP's 0x21 = 33 is likewise 17 + 16.
    std::string message = WebReply();
    // AppendRecord returns true on success and raises ANCOUNT by one, which is why the expected
    // header comes from WebReply("00 01").
    ASSERT_TRUE(AppendRecord(message, c.Owner, c.Type, c.Ttl, c.Data1, c.Data2, c.N1, c.N2, c.N3,
                             c.N4, c.N5));
    // MX writes only the low 16 bits of N1, so 0x1000a gives 00 0a; TXT and HINFO write each
    // string behind its length byte, 0b for the 11 bytes of 'v=spf1 -all'; AAAA writes the 16
    // bytes of any spelling of the address; type 99 gets RDLENGTH 0 and TTL -2 becomes ff ff ff
    // fe.
    EXPECT_EQ(Hex(message), Hex(WebReply("00 01") + Wire(c.Record)));
}

// TTL 3600 is 00 00 0e 10. Offsets into the reply: 'example.com' at 0x10,
// 'com' at 0x18; the record itself starts at 0x21.
INSTANTIATE_TEST_SUITE_P(
    Types, AppendRecordToReply,
    testing::ValuesIn(std::vector<RecordCase>{
        {"A", RecordType::A, "web.example.com", 86400, "10.0.0.1", "", 0, 0, 0, 0, 0,
         "c0 0c 00 01 00 01 00 01 51 80 00 04 0a 00 00 01"},
        {"AIgnoresUnusedArguments", RecordType::A, "web.example.com", 3600, "10.1", "x.y", 7, 8, 9,
         10, 11, "c0 0c 00 01 00 01 00 00 0e 10 00 04 0a 01 00 00"},
        {"NS", RecordType::NS, "example.com", 3600, "ns1.example.com", "", 0, 0, 0, 0, 0,
         "c0 10 00 02 00 01 00 00 0e 10 00 06 03 'ns1' c0 10"},
        {"NSWithTrailingDots", RecordType::NS, "example.com.", 3600, "ns1.example.com.", "", 0, 0,
         0, 0, 0, "c0 10 00 02 00 01 00 00 0e 10 00 06 03 'ns1' c0 10"},
        {"NSForRoot", RecordType::NS, "", 3600, "ns1.example.com", "", 0, 0, 0, 0, 0,
         "00 00 02 00 01 00 00 0e 10 00 06 03 'ns1' c0 10"},
        {"CNAMEToQuestionName", RecordType::CNAME, "www.example.com", 3600, "web.example.com", "",
         0, 0, 0, 0, 0, "03 'www' c0 10 00 05 00 01 00 00 0e 10 00 02 c0 0c"},
        // The target points into the record's own owner: 'zone' at 0x27.
        {"CNAMEIntoOwnOwner", RecordType::CNAME, "alias.zone.test", 3600, "target.zone.test", "", 0,
         0, 0, 0, 0,
         "05 'alias' 04 'zone' 04 'test' 00 00 05 00 01 00 00 0e 10 00 09 06 'target' c0 27"},
        {"SOAIntoQuestion", RecordType::SOA, "example.com", 3600, "ns1.example.com",
         "hostmaster.example.com", 2024, 7200, 1800, 1209600, 3600,
         "c0 10 00 06 00 01 00 00 0e 10 00 27 03 'ns1' c0 10 0a 'hostmaster' c0 10"
         " 00 00 07 e8 00 00 1c 20 00 00 07 08 00 12 75 00 00 00 0e 10"},
        // Both names are encoded before either is appended, so RNAME does not
        // point into MNAME although they share 'zone.test'.
        {"SOANamesEncodedAgainstSameState", RecordType::SOA, "example.com", 3600, "ns1.zone.test",
         "hostmaster.zone.test", 1, 3600, 600, 86400, -1,
         "c0 10 00 06 00 01 00 00 0e 10 00 39 03 'ns1' 04 'zone' 04 'test' 00"
         " 0a 'hostmaster' 04 'zone' 04 'test' 00"
         " 00 00 00 01 00 00 0e 10 00 00 02 58 00 01 51 80 ff ff ff ff"},
        {"PTR", RecordType::PTR, "web.example.com", 3600, "host.example.com", "", 0, 0, 0, 0, 0,
         "c0 0c 00 0c 00 01 00 00 0e 10 00 07 04 'host' c0 10"},
        {"HINFO", RecordType::HINFO, "web.example.com", 3600, "PC", "Linux", 0, 0, 0, 0, 0,
         "c0 0c 00 0d 00 01 00 00 0e 10 00 09 02 'PC' 05 'Linux'"},
        {"HINFOEmptyStrings", RecordType::HINFO, "web.example.com", 3600, "", "", 0, 0, 0, 0, 0,
         "c0 0c 00 0d 00 01 00 00 0e 10 00 02 00 00"},
        {"MX", RecordType::MX, "example.com", 3600, "mail.example.com", "", 10, 0, 0, 0, 0,
         "c0 10 00 0f 00 01 00 00 0e 10 00 09 00 0a 04 'mail' c0 10"},
        {"MXPreferenceLow16Bits", RecordType::MX, "example.com", 3600, "web.example.com", "",
         0x1000a, 0, 0, 0, 0, "c0 10 00 0f 00 01 00 00 0e 10 00 04 00 0a c0 0c"},
        {"TXT", RecordType::TXT, "web.example.com", 3600, "v=spf1 -all", "", 0, 0, 0, 0, 0,
         "c0 0c 00 10 00 01 00 00 0e 10 00 0c 0b 'v=spf1 -all'"},
        {"TXTEmpty", RecordType::TXT, "web.example.com", 3600, "", "", 0, 0, 0, 0, 0,
         "c0 0c 00 10 00 01 00 00 0e 10 00 01 00"},
        {"RPNamesEncodedAgainstSameState", RecordType::RP, "web.example.com", 3600,
         "admin.zone.test", "info.zone.test", 0, 0, 0, 0, 0,
         "c0 0c 00 11 00 01 00 00 0e 10 00 21 05 'admin' 04 'zone' 04 'test' 00"
         " 04 'info' 04 'zone' 04 'test' 00"},
        {"AAAA", RecordType::AAAA, "web.example.com", 3600, "fd00::10", "", 0, 0, 0, 0, 0,
         "c0 0c 00 1c 00 01 00 00 0e 10 00 10 fd 00 00 00 00 00 00 00 00 00 00 00 00 00 00 10"},
        {"AAAAOfLongForm", RecordType::AAAA, "web.example.com", 3600, "FD00:0:0:0:0:0:0:10", "", 0,
         0, 0, 0, 0,
         "c0 0c 00 1c 00 01 00 00 0e 10 00 10 fd 00 00 00 00 00 00 00 00 00 00 00 00 00 00 10"},
        {"AAAAOfEmbeddedIpv4", RecordType::AAAA, "web.example.com", 3600, "::ffff:192.0.2.1", "", 0,
         0, 0, 0, 0,
         "c0 0c 00 1c 00 01 00 00 0e 10 00 10 00 00 00 00 00 00 00 00 00 00 ff ff c0 00 02 01"},
        {"UnknownTypeHasEmptyRdata", 99, "web.example.com", -2, "10.0.0.1", "x", 5, 0, 0, 0, 0,
         "c0 0c 00 63 00 01 ff ff ff fe 00 00"},
    }),
    CaseName<RecordCase>);

TEST(AppendRecord, LaterNamesPointIntoEarlierRecords)
{
    // The CNAME record starts at 0x21; its owner pointer, TYPE, CLASS, TTL and RDLENGTH take 12
    // bytes, so the target begins at 0x2d and the next owner, host.zone.test, becomes c0 2d.
    std::string message = WebReply();
    // The CNAME target is written in full at 0x2d.
    ASSERT_TRUE(
        AppendRecord(message, "web.example.com", RecordType::CNAME, 3600, "host.zone.test"));
    ASSERT_TRUE(AppendRecord(message, "host.zone.test", RecordType::A, 3600, "192.168.1.2"));
    // RDLENGTH 0x10 = 16 is 5 + 5 + 5 + 1 for host.zone.test spelled out.
    EXPECT_EQ(Hex(message),
              Hex(WebReply("00 02") +
                  Wire("c0 0c 00 05 00 01 00 00 0e 10 00 10 04 'host' 04 'zone' 04 'test' 00"
                       " c0 2d 00 01 00 01 00 00 0e 10 00 04 c0 a8 01 02")));
}

TEST(AppendRecord, NameWrittenWithPointerIsFoundOnlyThroughItsSpelledOutPart)
{
    std::string message = WebReply();
    // The NS target at 0x2d is 03 'ns1' c0 10: it does not end in a zero byte,
    // so the later owner ns1.example.com cannot point at it as a whole.
    ASSERT_TRUE(AppendRecord(message, "example.com", RecordType::NS, 3600, "ns1.example.com"));
    // Its owner is written as 03 'ns1' c0 10 again, five bytes, rather than a two-byte pointer to
    // the NS target.
    ASSERT_TRUE(AppendRecord(message, "ns1.example.com", RecordType::A, 3600, "10.0.0.53"));
    EXPECT_EQ(Hex(message), Hex(WebReply("00 02") +
                                Wire("c0 10 00 02 00 01 00 00 0e 10 00 06 03 'ns1' c0 10"
                                     " 03 'ns1' c0 10 00 01 00 01 00 00 0e 10 00 04 0a 00 00 35")));
}

TEST(AppendRecord, AnswerCountCarriesIntoHighByte)
{
    std::string message = WebReply();
    // Each record is 12 bytes: owner pointer 2, type 2, class 2, TTL 4 and RDLENGTH 2 with no
    // RDATA.
    for (int i = 1; i <= 255; ++i)
        ASSERT_TRUE(AppendRecord(message, "web.example.com", 99, 60));
    EXPECT_EQ(Hex(message.substr(0, 12)), Hex(Wire("12 34 85 00 00 01 00 ff 00 00 00 00")));
    // The 256th record carries ANCOUNT from 00 ff to 01 00.
    ASSERT_TRUE(AppendRecord(message, "web.example.com", 99, 60));
    EXPECT_EQ(Hex(message.substr(0, 12)), Hex(Wire("12 34 85 00 00 01 01 00 00 00 00 00")));
    // 33 bytes of WebReply plus 256 records of 12 bytes, 3105 in all.
    EXPECT_EQ(message.size(), 33u + 256u * 12u);
}

TEST(AppendRecord, HeaderOnlyMessageKeepsOtherCounts)
{
    // ANCOUNT goes on from its value; NSCOUNT and ARCOUNT are left alone.
    std::string message = Wire("ab cd 81 80 00 01 00 07 00 03 00 04");
    // The root owner is 00, type 99 is 00 63, TTL 60 is 00 00 00 3c and RDLENGTH is 00 00; ANCOUNT
    // goes from 7 to 8.
    ASSERT_TRUE(AppendRecord(message, "", 99, 60));
    EXPECT_EQ(Hex(message),
              Hex(Wire("ab cd 81 80 00 01 00 08 00 03 00 04 00 00 63 00 01 00 00 00 3c 00 00")));
}

// An AAAA text that is no IPv6 address gives no record: the message stays as
// it was, its answer count included.
TEST(AppendRecord, RefusesAaaaTextThatIsNoIpv6Address)
{
    // Each text is one the IPv6 reader refuses: empty, a dotted quad, two '::', a scope, a non-hex
    // digit, nine groups and a name.
    for (const std::string_view text : {"", "192.0.2.1", "fd00::1::2", "fe80::1%eth0", "fd00::g",
                                        "1:2:3:4:5:6:7:8:9", "host.lan"}) {
        std::string message = WebReply();
        EXPECT_FALSE(AppendRecord(message, "web.example.com", RecordType::AAAA, 60, text)) << text;
        EXPECT_EQ(Hex(message), Hex(WebReply())) << text;
    }
}

TEST(AppendRecord, MxExchangeEncodedBeforePreferenceIsAppended)
{
    // The header spells 01 'a' 00 at offset 0. Before the preference is
    // appended the message is 23 bytes, shorter than the 25-byte exchange, so
    // the exchange is written in full; with the preference counted it would
    // have become a pointer to offset 0.
    std::string message = Wire("01 'a' 00 00 00 00 00 00 00 00 00 00");
    // RDLENGTH 0x1b = 27 is the two preference bytes plus the 25-byte exchange, 1 + 21 + 1 + 1 +
    // 1; ANCOUNT in bytes 6 and 7 goes from 00 00 to 00 01 although bytes 0 to 2 spell a name.
    ASSERT_TRUE(AppendRecord(message, "", RecordType::MX, 3600, "exchange-host-name-21.a", "", 10));
    EXPECT_EQ(Hex(message), Hex(Wire("01 'a' 00 00 00 00 00 01 00 00 00 00"
                                     " 00 00 0f 00 01 00 00 0e 10 00 1b"
                                     " 00 0a 15 'exchange-host-name-21' 01 'a' 00")));
}

TEST(AppendRecord, CharacterStringsCutTo255Bytes)
{
    struct Case
    {
        std::string Why;
        std::uint16_t Type;
        std::string Data1;
        std::string Data2;
        std::string Record;
    };
    // RDLENGTH grows by the 255 kept bytes plus the length byte: 01 00 = 256 for TXT, 02 00 = 512
    // for two cut HINFO strings, and 01 03 = 259 for the 3 bytes of 02 'PC' plus 256.
    const std::vector<Case> cases = {
        {"TXT of 255 bytes kept", RecordType::TXT, Label(255, 't'), "",
         Wire("c0 0c 00 10 00 01 00 00 0e 10 01 00 ff") + Label(255, 't')},
        {"TXT of 256 bytes cut", RecordType::TXT, Label(256, 't'), "",
         Wire("c0 0c 00 10 00 01 00 00 0e 10 01 00 ff") + Label(255, 't')},
        {"TXT of 300 bytes cut", RecordType::TXT, Label(300, 't'), "",
         Wire("c0 0c 00 10 00 01 00 00 0e 10 01 00 ff") + Label(255, 't')},
        {"HINFO both cut", RecordType::HINFO, Label(300, 'c'), Label(256, 'o'),
         Wire("c0 0c 00 0d 00 01 00 00 0e 10 02 00 ff") + Label(255, 'c') + Wire("ff") +
             Label(255, 'o')},
        {"HINFO OS only cut", RecordType::HINFO, "PC", Label(400, 'o'),
         Wire("c0 0c 00 0d 00 01 00 00 0e 10 01 03 02 'PC' ff") + Label(255, 'o')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Why);
        std::string message = WebReply();
        ASSERT_TRUE(AppendRecord(message, "web.example.com", c.Type, 3600, c.Data1, c.Data2));
        EXPECT_EQ(Hex(message), Hex(WebReply("00 01") + c.Record));
    }
}

TEST(AppendRecord, RefusesUnencodableNamesLeavingMessageUnchanged)
{
    struct Case
    {
        std::string Why;
        std::uint16_t Type;
        std::string Owner;
        std::string Data1;
        std::string Data2;
    };
    // bad holds a 64-byte label and LongName(62) is 256 bytes on the wire; each case puts one of
    // them into exactly one name argument.
    const std::string bad = "x." + Label(64) + ".com";
    const std::string good = "ns1.example.com";
    const std::vector<Case> cases = {
        {"owner with long label", RecordType::A, bad, "10.0.0.1", ""},
        {"owner too long", RecordType::A, LongName(62), "10.0.0.1", ""},
        {"NS target", RecordType::NS, good, bad, ""},
        {"CNAME target", RecordType::CNAME, good, bad, ""},
        {"PTR target", RecordType::PTR, good, bad, ""},
        {"MX exchange", RecordType::MX, good, bad, ""},
        {"SOA MNAME", RecordType::SOA, good, bad, good},
        {"SOA RNAME", RecordType::SOA, good, good, bad},
        {"RP mailbox", RecordType::RP, good, bad, good},
        {"RP text name", RecordType::RP, good, good, LongName(62)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Why);
        std::string message = WebReply("00 05");
        // A refusal in any name argument, the second name of SOA and RP included, leaves the
        // message and its ANCOUNT of 5 as they were.
        EXPECT_FALSE(AppendRecord(message, c.Owner, c.Type, 3600, c.Data1, c.Data2, 1, 2, 3, 4, 5));
        EXPECT_EQ(Hex(message), Hex(WebReply("00 05")));
    }
}

TEST(AppendRecord, LongTextInArgumentsThatAreNotNamesIsAccepted)
{
    struct Case
    {
        std::string Why;
        std::uint16_t Type;
        std::string Data1;
        std::string Data2;
    };
    // The 63-byte label limit applies only to arguments that are names; a 64-byte address text for
    // A still yields a record through the lenient address reading.
    const std::vector<Case> cases = {
        {"A address text", RecordType::A, Label(64), ""},
        {"A unused second argument", RecordType::A, "10.0.0.1", Label(64)},
        {"NS unused second argument", RecordType::NS, "ns1.example.com", Label(64)},
        {"HINFO strings", RecordType::HINFO, Label(64), Label(64)},
        {"TXT string", RecordType::TXT, Label(64), ""},
        {"AAAA unused second argument", RecordType::AAAA, "fd00::1", Label(64)},
        {"unknown type", 99, Label(64), Label(64)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Why);
        std::string message = WebReply();
        EXPECT_TRUE(AppendRecord(message, "web.example.com", c.Type, 3600, c.Data1, c.Data2));
        // Only the header is compared: ANCOUNT 00 01 shows that the record was appended.
        EXPECT_EQ(Hex(message.substr(0, 12)), Hex(Wire("12 34 85 00 00 01 00 01 00 00 00 00")));
    }
}

TEST(AppendRecord, RefusesMessageShorterThanHeader)
{
    // Both start texts are shorter than the 12-byte header, the empty one by twelve bytes and the
    // other by one.
    for (const std::string& start : {std::string(), Wire("12 34 85 00 00 01 00 00 00 00 00")}) {
        SCOPED_TRACE(Hex(start));
        std::string message = start;
        EXPECT_FALSE(AppendRecord(message, "web.example.com", RecordType::A, 3600, "10.0.0.1"));
        EXPECT_EQ(Hex(message), Hex(start));
    }
}

} // namespace
} // namespace velmora::codec
