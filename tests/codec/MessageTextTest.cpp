// DNS messages as text against hand-written wire bytes: question types as dig
// takes and names them, and whole messages written as dig writes them, cut and
// malformed ones included.
#include "codec/MessageText.h"

#include "codec/DnsMessage.h"
#include "support/common/Notation.h"
#include "support/common/Printers.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace velmora::codec {
namespace {

using test::CaseName;
using test::PrintTo;
using test::Wire;

// ---------------------------------------------------------------------------
// Question types

struct TypeCase
{
    const char* Name;
    const char* Text;
    std::optional<std::uint16_t> Expected;
};

class ParseQuestionTypeTest : public testing::TestWithParam<TypeCase>
{
};

TEST_P(ParseQuestionTypeTest, TakesNamesNumbersAndTypeNumbers)
{
    // The whole optional is compared, so a text that must be rejected passes only when the parser
    // returns no value at all, not some fallback number.
    EXPECT_EQ(ParseQuestionType(GetParam().Text), GetParam().Expected);
}

// Accepted forms are mnemonics in either letter case, TYPE or type followed by decimal digits, and
// bare decimals from 0 to 65535. The rejected cases check the edges: 65536 overflows sixteen bits,
// TYPE needs at least one digit and no sign, and a blank, a trailing digit on a name or a trailing
// letter on a number spoils the whole text.
INSTANTIATE_TEST_SUITE_P(Texts, ParseQuestionTypeTest,
                         testing::ValuesIn(std::vector<TypeCase>{
                             {"Name", "A", 1},
                             {"NameInSmallLetters", "a", 1},
                             {"NameServer", "NS", 2},
                             {"Alias", "CNAME", 5},
                             {"StartOfAuthority", "SOA", 6},
                             {"Pointer", "PTR", 12},
                             {"MailExchanger", "MX", 15},
                             {"Text", "TXT", 16},
                             {"Ipv6Address", "AAAA", 28},
                             {"ZoneTransferInSmallLetters", "axfr", 252},
                             {"Any", "ANY", 255},
                             {"TypeNumber", "TYPE123", 123},
                             {"TypeNumberInSmallLetters", "type99", 99},
                             {"PlainNumber", "15", 15},
                             {"Zero", "0", 0},
                             {"Largest", "65535", 65535},
                             {"TooLarge", "65536", std::nullopt},
                             {"TypeWithoutNumber", "TYPE", std::nullopt},
                             {"TypeWithSign", "TYPE-1", std::nullopt},
                             {"Empty", "", std::nullopt},
                             {"NameWithDigit", "MX1", std::nullopt},
                             {"LeadingBlank", " A", std::nullopt},
                             {"NumberWithLetter", "1x", std::nullopt},
                         }),
                         CaseName<TypeCase>);

// Unknown numbers come back in the TYPE form that ParseQuestionType accepts, so "TYPE123" reads
// back as 123.
TEST(QuestionTypeNameTest, NamesKnownTypesAndNumbersTheRest)
{
    EXPECT_EQ(QuestionTypeName(15), "MX");
    EXPECT_EQ(QuestionTypeName(252), "AXFR");
    EXPECT_EQ(QuestionTypeName(123), "TYPE123");
}

// ---------------------------------------------------------------------------
// Whole messages

// www.lan MX answered with an alias, as the server builds it: the owner and
// the target's "lan" are compression pointers to the question.
const std::string AliasReply = Wire("56 45 85 00 00 01 00 01 00 00 00 00"
                                    " 03 'www' 03 'lan' 00 00 0f 00 01"
                                    " c0 0c 00 05 00 01 00 00 01 2c 00 06 03 'web' c0 10");

// sub.lan ANY with a record of each kind the writer reads, and one it writes
// as hex; "lan" is at offset 16.
const std::string MixedReply =
    Wire("12 34 84 00 00 01 00 04 00 01 00 00"
         " 03 'sub' 03 'lan' 00 00 ff 00 01"
         // SOA ns1.lan. admin.lan. 1 2 3 4 300
         " c0 0c 00 06 00 01 00 00 01 2c 00 22 03 'ns1' c0 10 05 'admin' c0 10"
         " 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 01 2c"
         " c0 0c 00 0f 00 01 00 00 01 2c 00 09 00 0a 04 'mail' c0 10" // MX 10 mail.lan.
         " c0 0c 00 01 00 01 00 00 01 2c 00 04 0a 00 00 01"           // A 10.0.0.1
         " c0 0c 00 10 00 01 00 00 01 2c 00 03 02 'hi'"               // TXT, as hex
         " c0 0c 00 02 00 01 00 00 01 2c 00 06 03 'ns2' c0 10");      // NS ns2.lan.

TEST(FormatReplyTest, WritesRecordsAsDigDoes)
{
    // The id bytes 56 45 give 0x5645, which is 22085. The flag bytes 85 00 give 0x8500, which is
    // QR 0x8000, AA 0x0400 and RD 0x0100, with a zero status for NOERROR. The size is 12 header
    // bytes, plus 13 for the question, plus 12 fixed bytes and 6 data bytes for the answer: 43 in
    // all. The TTL bytes 00 00 01 2c give 300.
    EXPECT_EQ(FormatReply(AliasReply),
              ";; ->>HEADER<<- opcode: QUERY, status: NOERROR, id: 22085\n"
              ";; flags: qr aa rd; QUERY: 1, ANSWER: 1, AUTHORITY: 0, ADDITIONAL: 0\n"
              "\n"
              ";; QUESTION SECTION:\n"
              ";www.lan.                       IN      MX\n"
              "\n"
              ";; ANSWER SECTION:\n"
              "www.lan.                300     IN      CNAME   web.lan.\n"
              "\n"
              ";; MSG SIZE: 43 bytes\n");
}

// One line of a message, as dig writes it: fields padded to their columns,
// and at least one blank after a field that fills its column or overflows it.
struct LineCase
{
    const char* Name;
    // Hex bytes in the Wire notation, appended after the twelve header bytes chosen by Question.
    const char* Message; // what follows the header
    bool Question;       // the header counts one question, else one answer
    // The complete line that must appear somewhere in the output.
    const char* Expected;
};

class FormatReplyLineTest : public testing::TestWithParam<LineCase>
{
};

TEST_P(FormatReplyLineTest, WritesTheLine)
{
    const LineCase& c = GetParam();
    // Flag bytes 84 00 set only QR and AA. Exactly one count is 1, so the single entry in Message
    // is read as a question or as an answer.
    const std::string header = c.Question ? "12 34 84 00 00 01 00 00 00 00 00 00 "  // QDCOUNT 1
                                          : "12 34 84 00 00 00 00 01 00 00 00 00 "; // ANCOUNT 1
    const std::string text = FormatReply(Wire(header + c.Message));
    // The expected text is searched for with a newline on each side, so it must match a whole
    // line. A line that is only a prefix of it, or that carries extra columns, fails.
    EXPECT_NE(text.find("\n" + std::string(c.Expected) + "\n"), std::string::npos) << text;
}

// In answer lines the owner fills a 24-character column, and TTL, class and type fill 8 characters
// each. A field at or over its width gets a single blank instead, as the TTL of 4294967295,
// CLASS255 and TYPE65280 (0xff00) show. Data that has no text form, or a length its type does not
// allow, such as 4 bytes for AAAA or 5 for A, is written as \# followed by the length and the
// bytes in hex. The question line starts with a semicolon and pads name plus semicolon to 32
// characters.
INSTANTIATE_TEST_SUITE_P(
    Records, FormatReplyLineTest,
    testing::ValuesIn(std::vector<LineCase>{
        {"ShortOwnerPadded", "03 'web' 03 'lan' 00 00 01 00 01 00 00 01 2c 00 04 0a 00 00 01",
         false, "web.lan.                300     IN      A       10.0.0.1"},
        {"RootOwner", "00 00 01 00 01 00 00 01 2c 00 04 0a 00 00 01", false,
         ".                       300     IN      A       10.0.0.1"},
        // 23 characters: padded to the column as ever.
        {"OwnerOneShortOfColumn",
         "0a 'abcdefghij' 07 'example' 03 'com' 00 00 01 00 01 00 00 01 2c 00 04 0a 00 00 01",
         false, "abcdefghij.example.com. 300     IN      A       10.0.0.1"},
        // 24 characters: the column is full, a blank still follows.
        {"OwnerFillsColumn",
         "0b 'abcdefghijk' 07 'example' 03 'com' 00 00 01 00 01 00 00 01 2c 00 04 0a 00 00 01",
         false, "abcdefghijk.example.com. 300     IN      A       10.0.0.1"},
        {"PointerOfLongOwner",
         "02 '50' 01 '1' 03 '168' 03 '192' 07 'in-addr' 04 'arpa' 00 00 0c 00 01 00 00 01 2c"
         " 00 0a 04 'host' 03 'lan' 00",
         false, "50.1.168.192.in-addr.arpa. 300     IN      PTR     host.lan."},
        {"AddressOfLongOwner",
         "0c 'mail-gateway' 06 'branch' 07 'example' 03 'com' 00 00 01 00 01 00 00 01 2c"
         " 00 04 0a 00 00 01",
         false, "mail-gateway.branch.example.com. 300     IN      A       10.0.0.1"},
        {"AliasOfLongOwner",
         "03 'www' 0f 'long-department' 07 'example' 00 00 05 00 01 00 00 01 2c"
         " 00 09 03 'web' 03 'lan' 00",
         false, "www.long-department.example. 300     IN      CNAME   web.lan."},
        {"NameServer", "03 'sub' 03 'lan' 00 00 02 00 01 00 00 01 2c 00 09 03 'ns1' 03 'lan' 00",
         false, "sub.lan.                300     IN      NS      ns1.lan."},
        {"MailExchanger",
         "03 'web' 03 'lan' 00 00 0f 00 01 00 00 01 2c 00 0c 00 0a 04 'mail' 03 'lan' 00", false,
         "web.lan.                300     IN      MX      10 mail.lan."},
        {"StartOfAuthority",
         "03 'lan' 00 00 06 00 01 00 00 01 2c 00 28 03 'ns1' 03 'lan' 00 05 'admin' 03 'lan' 00"
         " 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 01 2c",
         false, "lan.                    300     IN      SOA     ns1.lan. admin.lan. 1 2 3 4 300"},
        {"TtlLongerThanColumn", "03 'web' 03 'lan' 00 00 01 00 01 ff ff ff ff 00 04 0a 00 00 01",
         false, "web.lan.                4294967295 IN      A       10.0.0.1"},
        {"ClassFillsColumn", "03 'web' 03 'lan' 00 00 01 00 ff 00 00 01 2c 00 04 0a 00 00 01",
         false, "web.lan.                300     CLASS255 A       10.0.0.1"},
        {"TypeNameLongerThanColumn", "03 'web' 03 'lan' 00 ff 00 00 01 00 00 01 2c 00 00", false,
         "web.lan.                300     IN      TYPE65280 \\# 0"},
        {"DataWrittenAsHex", "03 'web' 03 'lan' 00 00 10 00 01 00 00 01 2c 00 03 02 'hi'", false,
         "web.lan.                300     IN      TXT     \\# 3 026869"},
        {"Ipv6Address",
         "03 'web' 03 'lan' 00 00 1c 00 01 00 00 01 2c 00 10"
         " fd 00 00 00 00 00 00 00 00 00 00 00 00 00 00 10",
         false, "web.lan.                300     IN      AAAA    fd00::10"},
        // A single zero group stays written out, as dig writes it.
        {"Ipv6AddressLongestZeroRunShortened",
         "03 'web' 03 'lan' 00 00 1c 00 01 00 00 01 2c 00 10"
         " 20 01 0d b8 00 00 00 01 00 00 00 00 00 00 00 01",
         false, "web.lan.                300     IN      AAAA    2001:db8:0:1::1"},
        {"Ipv6Loopback",
         "03 'web' 03 'lan' 00 00 1c 00 01 00 00 01 2c 00 10"
         " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01",
         false, "web.lan.                300     IN      AAAA    ::1"},
        {"Ipv6AddressOfOddLength", "03 'web' 03 'lan' 00 00 1c 00 01 00 00 01 2c 00 04 0a 00 00 01",
         false, "web.lan.                300     IN      AAAA    \\# 4 0a000001"},
        {"AddressOfOddLength", "03 'web' 03 'lan' 00 00 01 00 01 00 00 01 2c 00 05 0a 00 00 01 02",
         false, "web.lan.                300     IN      A       \\# 5 0a00000102"},
        {"QuestionOfLongName",
         "1b 'a-rather-long-question-name' 07 'example' 03 'com' 00 00 01 00 01", true,
         ";a-rather-long-question-name.example.com. IN      A"},
        {"QuestionOfOtherClass", "03 'web' 03 'lan' 00 00 0f 00 03", true,
         ";web.lan.                       CLASS3  MX"},
    }),
    CaseName<LineCase>);

// A cut reply is written as the whole one is, up to the record the cut falls
// in, and then says where it ends.
TEST(FormatReplyTest, EveryCutOfAReplyIsWrittenAsFarAsItGoes)
{
    // The uncut reply must carry no end marker, or checking each cut's text against it as a prefix
    // would prove nothing.
    const std::string whole = FormatReply(MixedReply);
    const std::string ending = "\n;; the message ends inside a record";
    ASSERT_EQ(whole.find(ending), std::string::npos);
    // Every length is strictly shorter than the reply, from an empty string up to one byte short,
    // so each cut falls in the header, the question or one of the records.
    for (std::size_t length = 0; length < MixedReply.size(); ++length) {
        SCOPED_TRACE(length);
        const std::string text = FormatReply(MixedReply.substr(0, length));
        // With fewer bytes than a header there is nothing to write but the complaint, so no prefix
        // is compared.
        if (length < HeaderSize) {
            EXPECT_NE(text.find("no DNS header"), std::string::npos) << text;
            continue;
        }
        // From the header size on, every cut must end with the marker, even when it falls exactly
        // between two records.
        const std::size_t end = text.find(ending);
        ASSERT_NE(end, std::string::npos) << text;
        // Everything before the marker must match the start of the uncut output byte for byte. So
        // a cut changes nothing that was already written; it only stops the output early.
        EXPECT_TRUE(whole.starts_with(text.substr(0, end))) << text;
    }
    // A pointer loop in an owner name ends.
    const std::string loop =
        Wire("12 34 84 00 00 00 00 01 00 00 00 00 c0 0c 00 01 00 01 00 00 00 00 00 00");
    // The only answer's owner is c0 0c, a pointer to offset 12, which is that same pointer.
    // Following it never reaches a label, so the writer must give up and report the record as cut
    // instead of looping forever.
    EXPECT_NE(FormatReply(loop).find("ends inside a record"), std::string::npos);
}

} // namespace
} // namespace velmora::codec
