// Tests of the authority settings: name servers, hostmaster mailbox and SOA
// numbers taken from the common section, and the snapshots a load publishes.
#include "config/AuthoritySettings.h"

#include "config/IniStore.h"
#include "support/common/Printers.h"
#include "support/config/TempIni.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <initializer_list>
#include <optional>
#include <string>

namespace velmora::config {
namespace {

using test::CaseName;
using test::PrintTo;
using test::TempIni;

// An INI text whose common section holds the given lines.
std::string Common(std::initializer_list<std::string_view> lines)
{
    // The header is built from CommonSection, so the text always lands in the section the loader
    // reads. Every line ends in CR LF, the header included.
    std::string text = "[" + std::string(CommonSection) + "]\r\n";
    for (const auto line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

// The load runs while ini is in scope, because TempIni provides the file being read. The caller
// gets back the published snapshot, which later tests keep across further loads.
std::shared_ptr<const TAuthoritySettings> LoadFrom(const std::string& content)
{
    TempIni ini(content);
    LoadAuthoritySettings();
    return CurrentAuthoritySettings();
}

using Numbers = std::array<std::int32_t, 5>;

// Puts the five SOA fields in the order of the SOANumbers items (serial, refresh, retry, expire,
// minimum), so one EXPECT_EQ can compare all of them.
Numbers NumbersOf(const TAuthoritySettings& settings)
{
    return {settings.Serial, settings.Refresh, settings.Retry, settings.Expire, settings.Minimum};
}

// These are the values expected when SOANumbers is absent or empty. When a single item is
// rejected, its position takes the value at the same position here.
constexpr Numbers DefaultNumbers = {200102202, 2880, 7200, 604800, 86400};

// ---------------------------------------------------------------------------
// Name servers

struct NsCase
{
    const char* Name;
    std::optional<std::string> ns; // the line "NS=..." is left out when empty
    std::string nsList;
    std::string primaryNS;
    std::uint16_t nsCount;
};

class NameServerTest : public testing::TestWithParam<NsCase>
{
};

// Without NS, the text still holds a SOANumbers line, so only the NS key is missing. With NS, all
// five numbers are given, so the NS parse is the only thing that varies.
TEST_P(NameServerTest, LoadSetsListPrimaryAndCount)
{
    const NsCase& c = GetParam();
    const auto settings =
        LoadFrom(c.ns ? Common({"SOANumbers=1,2,3,4,5", "NS=" + *c.ns}) : Common({"SOANumbers=1"}));
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->NSList, c.nsList);
    EXPECT_EQ(settings->PrimaryNS, c.primaryNS);
    EXPECT_EQ(settings->NSCount, c.nsCount);
}

// The whole NS text, trimmed at its ends, becomes NSList. The first comma item, trimmed, becomes
// PrimaryNS. NSCount counts every item, empty ones included. An empty or blank first item is
// replaced by the placeholder in both fields: " , x.y" gives "ns1.must.be.defined, x.y" with 2
// items, while "a,,b" keeps its empty middle item and counts 3.
const NsCase NsCases[] = {
    {"Absent", std::nullopt, "ns1.must.be.defined", "ns1.must.be.defined", 1},
    {"Empty", "", "ns1.must.be.defined", "ns1.must.be.defined", 1},
    {"BlanksOnly", "    ", "ns1.must.be.defined", "ns1.must.be.defined", 1},
    {"OneName", "ns1.example.com", "ns1.example.com", "ns1.example.com", 1},
    {"OneNameWithBlanks", "  ns1.example.com  ", "ns1.example.com", "ns1.example.com", 1},
    {"TwoNames", "ns1.example.com, ns2.example.org", "ns1.example.com, ns2.example.org",
     "ns1.example.com", 2},
    {"EmptyFirstItem", " , x.y", "ns1.must.be.defined, x.y", "ns1.must.be.defined", 2},
    {"EmptyFirstItemNoBlank", ",x.y", "ns1.must.be.defined,x.y", "ns1.must.be.defined", 2},
    {"EmptyMiddleItemKept", "a,,b", "a,,b", "a", 3},
    {"FirstItemTrimmed", " a , b", "a , b", "a", 2},
};

INSTANTIATE_TEST_SUITE_P(Values, NameServerTest, testing::ValuesIn(NsCases), CaseName<NsCase>);

// ---------------------------------------------------------------------------
// SOA numbers

struct SoaCase
{
    const char* Name;
    std::optional<std::string> soaNumbers;
    Numbers expected;
};

class SoaNumbersTest : public testing::TestWithParam<SoaCase>
{
};

TEST_P(SoaNumbersTest, EachItemPositiveOrItsDefault)
{
    const SoaCase& c = GetParam();
    // NS is always present, so only SOANumbers varies. The Absent case leaves the key out
    // entirely, rather than setting it to an empty value.
    const auto settings =
        LoadFrom(c.soaNumbers ? Common({"NS=ns1.example.com", "SOANumbers=" + *c.soaNumbers})
                              : Common({"NS=ns1.example.com"}));
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(NumbersOf(*settings), c.expected);
}

// Items are matched to fields by position, and each is judged alone. A value below 1, a
// non-number, an empty item or one too large for int32 takes that field's default. Missing
// trailing items also take defaults, and items after the fifth are ignored. So "0,-5,abc,,10"
// keeps only the 10. Blanks around an item are dropped, but "1 2" is rejected as a whole, so 3
// still lands in refresh. $ and 0x both mark hexadecimal.
const SoaCase SoaCases[] = {
    {"Absent", std::nullopt, DefaultNumbers},
    {"Empty", "", DefaultNumbers},
    {"AllFive", "2024010101,3600,600,1209600,300", {2024010101, 3600, 600, 1209600, 300}},
    {"FirstThree", "1,2,3", {1, 2, 3, 604800, 86400}},
    {"BadItemsTakeDefaults", "0,-5,abc,,10", {200102202, 2880, 7200, 604800, 10}},
    {"SerialOverflow", "99999999999,1,1,1,1", {200102202, 1, 1, 1, 1}},
    {"LargestSerial", "2147483647", {2147483647, 2880, 7200, 604800, 86400}},
    {"ItemsBeyondFifthIgnored", "1,2,3,4,5,6,7", {1, 2, 3, 4, 5}},
    {"BlanksAroundItems", " 7 , 8 ,9", {7, 8, 9, 604800, 86400}},
    {"HexadecimalItems", "$10,0x20", {16, 32, 7200, 604800, 86400}},
    {"NegativeHexadecimal", "$FFFFFFFF", DefaultNumbers},
    {"BlankInsideNumber", "1 2,3", {200102202, 3, 7200, 604800, 86400}},
};

INSTANTIATE_TEST_SUITE_P(Values, SoaNumbersTest, testing::ValuesIn(SoaCases), CaseName<SoaCase>);

struct PositiveCase
{
    const char* Name;
    std::string text;
    std::int32_t expected;
};

class PositiveOrDefaultTest : public testing::TestWithParam<PositiveCase>
{
};

// The default 99 is returned by no valid case, so any fallback shows up as 99.
TEST_P(PositiveOrDefaultTest, NumberWhenOneOrMoreElseDefault)
{
    EXPECT_EQ(PositiveOrDefault(GetParam().text, 99), GetParam().expected);
}

// The whole trimmed text must read as one signed number, with an optional plus sign or hexadecimal
// prefix, and be at least 1 within int32. So 2147483647 passes, while 2147483648 and -2147483648
// fall back. A trailing character, as in "12x", rejects the whole text.
const PositiveCase PositiveCases[] = {
    {"One", "1", 1},
    {"Plain", "3600", 3600},
    {"Blanks", "  42  ", 42},
    {"PlusSign", "+5", 5},
    {"Largest", "2147483647", 2147483647},
    {"Hexadecimal", "0x1f", 31},
    {"Zero", "0", 99},
    {"Negative", "-1", 99},
    {"Smallest", "-2147483648", 99},
    {"Overflow", "2147483648", 99},
    {"HexadecimalMinusOne", "$FFFFFFFF", 99},
    {"Letters", "abc", 99},
    {"TrailingLetter", "12x", 99},
    {"Empty", "", 99},
    {"BlanksOnly", "   ", 99},
};

INSTANTIATE_TEST_SUITE_P(Texts, PositiveOrDefaultTest, testing::ValuesIn(PositiveCases),
                         CaseName<PositiveCase>);

// ---------------------------------------------------------------------------
// Hostmaster mailbox

struct DefaultHostmasterCase
{
    const char* Name;
    const char* primaryNS;
    const char* expected;
};

class DefaultHostmasterTest : public testing::TestWithParam<DefaultHostmasterCase>
{
};

// The first dot-separated label is swapped for hostmaster. A name with no dot gets hostmaster. put
// in front instead, so "ns" gives "hostmaster.ns".
TEST_P(DefaultHostmasterTest, ReplacesFirstLabel)
{
    EXPECT_EQ(DefaultHostmaster(GetParam().primaryNS), GetParam().expected);
}

const DefaultHostmasterCase DefaultHostmasterCases[] = {
    {"ThreeLabels", "ns1.example.com", "hostmaster.example.com"},
    {"TwoLabels", "dns.lan", "hostmaster.lan"},
    {"Placeholder", "ns1.must.be.defined", "hostmaster.must.be.defined"},
    {"SingleLabel", "ns", "hostmaster.ns"},
};

INSTANTIATE_TEST_SUITE_P(Names, DefaultHostmasterTest, testing::ValuesIn(DefaultHostmasterCases),
                         CaseName<DefaultHostmasterCase>);

struct MailboxCase
{
    const char* Name;
    std::string content;
    std::string expected;
};

class HostmasterMailboxTest : public testing::TestWithParam<MailboxCase>
{
};

TEST_P(HostmasterMailboxTest, LoadGivesMailboxInDnsForm)
{
    const auto settings = LoadFrom(GetParam().content);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->HostmasterMailbox, GetParam().expected);
}

// The mailbox is the Hostmaster value, trimmed, with every @ turned into a dot; dots before the @
// stay as they are. An absent, empty or blank value falls back to DefaultHostmaster of the primary
// name server, which is the placeholder when NS is absent. The key is matched without case, and
// only within the common section.
const MailboxCase MailboxCases[] = {
    {"EmailForm", Common({"NS=ns1.example.com", "Hostmaster=hostmaster@example.com"}),
     "hostmaster.example.com"},
    {"DotsBeforeAtKept", Common({"NS=ns1.example.com", "Hostmaster=john.doe@mail.example.com"}),
     "john.doe.mail.example.com"},
    {"EveryAtReplaced", Common({"NS=ns1.example.com", "Hostmaster=a@b@c.example"}),
     "a.b.c.example"},
    {"DnsFormKept", Common({"NS=ns1.example.com", "Hostmaster=  admin.example.net  "}),
     "admin.example.net"},
    {"KeyIgnoresCase", Common({"NS=ns1.example.com", "HOSTMASTER=root@example.net"}),
     "root.example.net"},
    {"AbsentFromPrimaryNS", Common({"NS=ns1.example.com,ns2.example.org"}),
     "hostmaster.example.com"},
    {"EmptyFromPrimaryNS", Common({"NS=ns1.example.com", "Hostmaster="}), "hostmaster.example.com"},
    {"BlanksFromPrimaryNS", Common({"NS=ns1.example.com", "Hostmaster=   "}),
     "hostmaster.example.com"},
    {"AbsentSingleLabelNS", Common({"NS=ns"}), "hostmaster.ns"},
    {"AbsentWithoutNS", Common({}), "hostmaster.must.be.defined"},
    {"OtherSectionNotRead", Common({"NS=ns1.example.com"}) + "[Other]\r\nHostmaster=x@y.z\r\n",
     "hostmaster.example.com"},
};

INSTANTIATE_TEST_SUITE_P(Sources, HostmasterMailboxTest, testing::ValuesIn(MailboxCases),
                         CaseName<MailboxCase>);

// ---------------------------------------------------------------------------
// Keys of the common section

TEST(ReadCommonKeyTest, TrimmedValueOrEmpty)
{
    // ReadCommonKey matches the key name without case and trims the value. A missing key, an empty
    // value and a key that exists only in another section all give the same empty string.
    TempIni ini(Common({"NS=  ns1.example.com  ", "Empty="}) + "[Other]\r\nOnlyHere=x\r\n");
    EXPECT_EQ(ReadCommonKey("ns"), "ns1.example.com");
    EXPECT_EQ(ReadCommonKey("Empty"), "");
    EXPECT_EQ(ReadCommonKey("Missing"), "");
    EXPECT_EQ(ReadCommonKey("OnlyHere"), "");
}

// ---------------------------------------------------------------------------
// Loads and snapshots

TEST(LoadAuthoritySettingsTest, MissingFileGivesPlaceholderAndDefaults)
{
    TempIni ini;
    // The file is removed so the loader finds nothing at its path. Every field must still be
    // filled: the placeholder name server, the mailbox derived from it, and the default numbers.
    std::filesystem::remove(ini.Path());
    LoadAuthoritySettings();
    const auto settings = CurrentAuthoritySettings();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->NSList, PlaceholderNS);
    EXPECT_EQ(settings->PrimaryNS, PlaceholderNS);
    EXPECT_EQ(settings->NSCount, 1);
    EXPECT_EQ(settings->HostmasterMailbox, "hostmaster.must.be.defined");
    EXPECT_EQ(NumbersOf(*settings), DefaultNumbers);
}

TEST(LoadAuthoritySettingsTest, EarlierSnapshotKeepsItsValues)
{
    TempIni ini(
        Common({"NS=ns1.example.com", "Hostmaster=a@example.com", "SOANumbers=11,12,13,14,15"}));
    LoadAuthoritySettings();
    // before is held across the second load. This shows that a load publishes a new snapshot and
    // never changes one already handed out.
    const auto before = CurrentAuthoritySettings();
    ASSERT_NE(before, nullptr);

    // The second text drops Hostmaster and gives a single SOA item. So after must show derived
    // values: the mailbox from the new primary name server, and four default numbers.
    ini.Write(Common({"NS=other.example.org,ns2.example.org", "SOANumbers=21"}));
    LoadAuthoritySettings();
    const auto after = CurrentAuthoritySettings();
    ASSERT_NE(after, nullptr);

    EXPECT_EQ(before->NSList, "ns1.example.com");
    EXPECT_EQ(before->PrimaryNS, "ns1.example.com");
    EXPECT_EQ(before->NSCount, 1);
    EXPECT_EQ(before->HostmasterMailbox, "a.example.com");
    EXPECT_EQ(NumbersOf(*before), (Numbers{11, 12, 13, 14, 15}));

    EXPECT_EQ(after->NSList, "other.example.org,ns2.example.org");
    EXPECT_EQ(after->PrimaryNS, "other.example.org");
    EXPECT_EQ(after->NSCount, 2);
    EXPECT_EQ(after->HostmasterMailbox, "hostmaster.example.org");
    EXPECT_EQ(NumbersOf(*after), (Numbers{21, 2880, 7200, 604800, 86400}));
}

TEST(LoadAuthoritySettingsTest, NextLoadSeesOutsideEdit)
{
    TempIni ini(Common({"NS=ns1.example.com", "SOANumbers=2024010101,3600,600,1209600,300"}));
    LoadAuthoritySettings();
    // Each load must read the file again. The first edit keeps the file size the same, so only the
    // content shows the change.
    ASSERT_EQ(CurrentAuthoritySettings()->Serial, 2024010101);

    // The usual edit: the serial bumped, file size unchanged.
    ini.Write(Common({"NS=ns1.example.com", "SOANumbers=2024010102,3600,600,1209600,300"}));
    LoadAuthoritySettings();
    EXPECT_EQ(CurrentAuthoritySettings()->Serial, 2024010102);

    // With SOANumbers gone, all five numbers return to their defaults; nothing carries over from
    // the earlier load.
    ini.Write(Common({"NS=ns9.example.net"}));
    LoadAuthoritySettings();
    const auto settings = CurrentAuthoritySettings();
    EXPECT_EQ(settings->PrimaryNS, "ns9.example.net");
    EXPECT_EQ(NumbersOf(*settings), DefaultNumbers);
}

} // namespace
} // namespace velmora::config
