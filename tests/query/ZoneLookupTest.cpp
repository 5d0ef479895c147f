// Zone lookup against INI text held in memory: the fit order of FindZoneEntry
// (with its wildcard, parent and catch-all steps), the apex test, the
// splitting of address entries and the alias chains entries start.
#include "query/ZoneLookup.h"

#include "codec/AddressText.h"
#include "config/IniStore.h"
#include "platform/ProfileFile.h"
#include "support/common/Printers.h"

#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace velmora::query {
namespace {

// The keys of an INI text, as one request's snapshot of the file holds them.
class Zone
{
public:
    // Reads the whole INI text once, so each case gets its own zone and no case sees another's
    // keys.
    explicit Zone(std::string_view text) : ini_(text) {}
    // Converts implicitly wherever a lookup takes a TZoneSource: it points at ini_ and leaves the
    // second member null, so the source borrows ini_ and must not outlive this Zone.
    operator TZoneSource() const { return {&ini_, nullptr}; }

private:
    platform::TProfileFile ini_;
};

using test::CaseName;
using test::PrintTo;

// Prepends the zone's section header with the spelling the lookups read;
// ReadsOnlyTheZoneSectionAsSpelled shows that the "Authority" spelling is ignored.
std::string ZoneIni(std::string_view entries)
{
    return "[Private Domain Authoruty]\n" + std::string(entries);
}

// ---------------------------------------------------------------------------
// ReadZoneEntry

TEST(ReadZoneEntryTest, GivesTrimmedValueOrIniAbsent)
{
    const Zone zone(ZoneIni("web.example.com =   1.2.3.4@  \n"
                            "empty.example.com=\n"));
    EXPECT_EQ(ReadZoneEntry(zone, "web.example.com"), "1.2.3.4@");
    // Keys match whatever the letter case of the asked name.
    EXPECT_EQ(ReadZoneEntry(zone, "WEB.Example.COM"), "1.2.3.4@");
    // A key whose value is empty gives "", which differs from IniAbsent, so callers can tell an
    // empty entry from a missing key.
    EXPECT_EQ(ReadZoneEntry(zone, "empty.example.com"), "");
    EXPECT_EQ(ReadZoneEntry(zone, "other.example.com"), config::IniAbsent);
}

TEST(ReadZoneEntryTest, ReadsOnlyTheZoneSectionAsSpelled)
{
    // The section name carries its historic spelling; a section spelled
    // "Authority" is not the zone.
    const Zone zone("[Private Domain Authority]\n"
                    "web.example.com=1.2.3.4@\n"
                    "[Common Domain Authority]\n"
                    "mail.example.com=5.6.7.8@\n");
    // The key stands only under the "Authority" spelling, which is not the zone section, so it is
    // not found.
    EXPECT_EQ(ReadZoneEntry(zone, "web.example.com"), config::IniAbsent);
    // Keys under any other section are not part of the zone either.
    EXPECT_EQ(ReadZoneEntry(zone, "mail.example.com"), config::IniAbsent);
}

// ---------------------------------------------------------------------------
// FindZoneEntry: the fit order for host.shop.example, one key removed at a
// time from the front, so that each try in turn is the first that finds a key.

// ReadIpv6AddressKey: one address, whatever its key's spelling.
TEST(ReadIpv6AddressKeyTest, ReadsTheKeyInAnySpelling)
{
    // fd00:0::3 and FD00:0000::3 are two spellings of one address, as are fd00:0::4 and fd00::4;
    // the cases below show which of each pair is read.
    const Zone zone(ZoneIni("fd00:0:0::1=spelled.lan\n"
                            "fd00::2=canonical.lan\n"
                            "fd00:0::3=first.lan\n"
                            "FD00:0000::3=second.lan\n"
                            "fd00:0::4=later.lan\n"
                            "fd00::4=  canonical.lan  \n"
                            "shop.lan=fd00::5@\n"));
    // Turns address text into the byte form that ReadIpv6AddressKey takes.
    const auto read = [&](std::string_view address) {
        return ReadIpv6AddressKey(zone, codec::Ipv6Bytes(address));
    };
    EXPECT_EQ(read("fd00::1"), "spelled.lan");
    EXPECT_EQ(read("fd00::2"), "canonical.lan");
    // Of two non-canonical spellings, the one earlier in the file is read.
    EXPECT_EQ(read("fd00::3"), "first.lan");
    // The canonical spelling counts wherever it stands.
    EXPECT_EQ(read("fd00::4"), "canonical.lan");
    // Values are never addresses to match.
    EXPECT_EQ(read("fd00::5"), config::IniAbsent);
    // A byte string that is not an address's length matches no key.
    EXPECT_EQ(ReadIpv6AddressKey(zone, "short"), config::IniAbsent);
    // A default source has no INI to read and gives IniAbsent.
    EXPECT_EQ(ReadIpv6AddressKey({}, codec::Ipv6Bytes("fd00::1")), config::IniAbsent);
}

// Each pass drops the keys of earlier tries, so the first key left is the one the lookup must
// find. Tries 3 and 5 give the name of the address entry, not its value.
TEST(FindZoneEntryTest, FitOrderTriesSixKeysInTurn)
{
    const std::vector<std::string> keys = {
        "host.shop.example=try.one\n", // 1: the name itself
        "*.shop.example=try.two\n",    // 2: wildcard of the parent
        "shop.example=3.3.3.3@\n",     // 3: parent address entry, answers as alias
        "*.example=try.four\n",        // 4: wildcard of the grandparent
        "example=5.5.5.5@\n",          // 5: grandparent address entry
        "*=try.six\n",                 // 6: catch-all
    };
    struct Step
    {
        const char* Expected;
        bool CatchAllHit;
    };
    // Index 6 keeps no keys from the list at all: the lookup gives "" and still reports the
    // catch-all step as reached, even though no "*" key exists.
    const std::vector<Step> steps = {
        {"try.one", false},  {"try.two", false}, {"shop.example", false},
        {"try.four", false}, {"example", false}, {"try.six", true},
        {"", true}, // no key at all fits
    };
    // first runs from 0 to 6; keys has six entries, so the last pass adds none of them.
    for (std::size_t first = 0; first < steps.size(); ++first) {
        SCOPED_TRACE("keys from try " + std::to_string(first + 1));
        // An unrelated key is always present, so the zone is never empty and a key that does not
        // fit must not be picked.
        std::string entries = "other.example=9.9.9.9@\n";
        for (std::size_t k = first; k < keys.size(); ++k)
            entries += keys[k];
        const Zone zone(ZoneIni(entries));
        bool catchAllHit = false;
        // The catch-all flag is passed in as false, so any true afterwards comes from
        // FindZoneEntry.
        EXPECT_EQ(FindZoneEntry(zone, "host.shop.example", false, catchAllHit),
                  steps[first].Expected);
        EXPECT_EQ(catchAllHit, steps[first].CatchAllHit);
    }
}

struct FindCase
{
    const char* Name;
    const char* Zone;
    const char* Query;
    const char* Expected;
    bool CatchAllHit;
};

// A catch-all whose value is a mail address, and an entry of one address followed by a mail
// exchanger after the comma.
constexpr const char* ManualZone = "*=user@example.com\n"
                                   "manualdomain.name=87.65.43.21,user@example.com\n";

// An empty value is given back as "@", an address entry with no addresses. Reached through the
// parent step it still gives "@" rather than the parent's name.
const std::vector<FindCase> FindCases = {
    {"OwnEntry", ManualZone, "manualdomain.name", "87.65.43.21,user@example.com", false},
    // A sub-name of an address entry answers as an alias of that entry's name.
    {"ParentAddressEntryGivesParentName", ManualZone, "x.manualdomain.name", "manualdomain.name",
     false},
    {"GrandparentAddressEntryGivesItsName", ManualZone, "a.b.manualdomain.name",
     "manualdomain.name", false},
    {"CatchAllAnswersUnknownName", ManualZone, "other.name", "user@example.com", true},
    {"WildcardFound",
     "*.manualdomain.name=wild.target\n"
     "manualdomain.name=87.65.43.21@\n",
     "x.manualdomain.name", "wild.target", false},
    // A wildcard answers with its own entry, so its records carry the asked name.
    {"WildcardAddressEntryGivesEntry", "*.manualdomain.name=1.1.1.1@\n", "x.manualdomain.name",
     "1.1.1.1@", false},
    // Reached through the parent step, a "*." key still gives its entry.
    {"WildcardViaParentGivesEntry", "*.shop.example=7.7.7.7@\n", "*.*.shop.example", "7.7.7.7@",
     false},
    // Aliases and delegations of the parent apply to the sub-name directly.
    {"ParentAliasGivesValue", "shop.example=web.other\n", "host.shop.example", "web.other", false},
    {"ParentDelegationGivesValue", "shop.example=~ns1.other,ns2.other\n", "host.shop.example",
     "~ns1.other,ns2.other", false},
    {"EmptyValueGivesAt", "name.example=\n", "name.example", "@", false},
    {"EmptyParentValueGivesAt", "shop.example=\n", "host.shop.example", "@", false},
    {"KeysIgnoreLetterCase", "Web.Example.COM=1.2.3.4@\n", "wEB.example.com", "1.2.3.4@", false},
    {"CatchAllAddressEntryGivesEntry", "*=9.9.9.9@\n", "x.y", "9.9.9.9@", true},
    {"NoCatchAllGivesEmpty", "shop.example=3.3.3.3@\n", "other.test", "", true},
    {"SingleLabelWithoutKeyGivesEmpty", "shop.example=3.3.3.3@\n", "localhost", "", true},
    // A name ending in "." falls back to the key "*." whose own fallback would
    // again be "*."; the search goes on with "*".
    {"TrailingDotEndsAtCatchAll", "*=catch.all\n", "x.", "catch.all", true},
    {"TrailingDotWithoutCatchAllGivesEmpty", "shop.example=3.3.3.3@\n", "x.", "", true},
    {"TrailingDotDeeperEndsAtCatchAll", "*=catch.all\n", "a.b.", "catch.all", true},
    {"TrailingDotFindsStarDotKey", "*.=star.dot\n*=catch.all\n", "x.", "star.dot", false},
    // An empty label ends its own wildcard steps quickly: "*..example.com",
    // ".example.com", then "*.example.com" and the parent example.com.
    {"EmptyLabelReachesParent", "*=catch.all\nexample.com=1.2.3.4@\n", "web..example.com",
     "example.com", false},
};

class FindZoneEntryCaseTest : public ::testing::TestWithParam<FindCase>
{
};

TEST_P(FindZoneEntryCaseTest, FindsEntry)
{
    const FindCase& c = GetParam();
    const Zone zone(ZoneIni(c.Zone));
    bool catchAllHit = false;
    // Every case starts from a fresh zone and a cleared flag, so both the entry and the flag come
    // from this call alone.
    EXPECT_EQ(FindZoneEntry(zone, c.Query, false, catchAllHit), c.Expected);
    EXPECT_EQ(catchAllHit, c.CatchAllHit);
}

INSTANTIATE_TEST_SUITE_P(Cases, FindZoneEntryCaseTest, ::testing::ValuesIn(FindCases),
                         CaseName<FindCase>);

// 400 "a." labels before "example" give a name of 807 characters. The lookup must still end,
// either at the catch-all or at the top label's key.
TEST(FindZoneEntryTest, NameOfManyLabelsEnds)
{
    std::string name;
    for (int i = 0; i < 400; ++i)
        name += "a.";
    name += "example";
    {
        const Zone zone(ZoneIni("*=catch.all\n"));
        bool catchAllHit = false;
        // No key but "*" fits any of the 401 labels, so the search falls through to the catch-all.
        EXPECT_EQ(FindZoneEntry(zone, name, false, catchAllHit), "catch.all");
        EXPECT_TRUE(catchAllHit);
    }
    {
        const Zone zone(ZoneIni("example=5.5.5.5@\n"));
        bool catchAllHit = false;
        // "example" is an address entry, so its name is given back, as for a parent.
        EXPECT_EQ(FindZoneEntry(zone, name, false, catchAllHit), "example");
        EXPECT_FALSE(catchAllHit);
    }
}

// ---------------------------------------------------------------------------
// IsZoneApex

struct ApexCase
{
    const char* Name;
    const char* Zone;
    const char* Query;
    bool Expected;
};

// A name is an apex only when it has its own key and no ancestor name has one; a key's value does
// not matter, even an empty one, and wildcard and catch-all names never count.
const std::vector<ApexCase> ApexCases = {
    {"ParentHasKey", "delegated.domain.name=~ns.x\ndomain.name=1.1.1.1@\n", "delegated.domain.name",
     false},
    {"TopOfTwoKeys", "delegated.domain.name=~ns.x\ndomain.name=1.1.1.1@\n", "domain.name", true},
    {"NoParentHasKey", "delegated.domain.name=~ns.x\n", "delegated.domain.name", true},
    {"GrandparentHasKey", "delegated.domain.name=~ns.x\nname=1.1.1.1@\n", "delegated.domain.name",
     false},
    {"NameWithoutKey", "domain.name=1.1.1.1@\n", "other.domain.name", false},
    {"WildcardName", "*.domain.name=1.1.1.1@\n", "*.domain.name", false},
    {"CatchAllName", "*=1.1.1.1@\n", "*", false},
    {"EmptyValueIsAKey", "name=\n", "name", true},
    {"KeyInOtherLetterCase", "Domain.Name=1.1.1.1@\n", "domain.NAME", true},
};

class IsZoneApexTest : public ::testing::TestWithParam<ApexCase>
{
};

TEST_P(IsZoneApexTest, TellsApex)
{
    const ApexCase& c = GetParam();
    const Zone zone(ZoneIni(c.Zone));
    // The zone holds only the case's keys, so the answer depends on those keys alone.
    EXPECT_EQ(IsZoneApex(zone, c.Query), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, IsZoneApexTest, ::testing::ValuesIn(ApexCases), CaseName<ApexCase>);

// ---------------------------------------------------------------------------
// SplitZoneEntry

struct SplitCase
{
    const char* Name;
    const char* Entry;
    const char* Addresses;
    const char* MailExchangers;
    const char* Alias;
    // "!" lowers the TTL to 120; without it the 300 stays unchanged.
    std::int32_t Ttl; // the TTL afterwards, starting from 300
};

// Text before the first "@" gives the addresses and text after it the exchangers. Without an "@"
// the whole entry is an alias, and a leading "!" is dropped before the split.
const std::vector<SplitCase> SplitCases = {
    {"DynamicAddressOnly", "!22.22.22.22@", "22.22.22.22", "", "", 120},
    {"AddressTextWithoutAtIsAlias", "1.2.3.4", "", "", "1.2.3.4", 300},
    {"Empty", "", "", "", "", 300},
    {"Blanks", "   ", "", "", "", 300},
    {"AddressesAndExchangers", "1.2.3.4,5.6.7.8@mx1.example.com,mx2.example.com", "1.2.3.4,5.6.7.8",
     "mx1.example.com,mx2.example.com", "", 300},
    {"PartsTrimmed", "  1.2.3.4 @ mx.example.com  ", "1.2.3.4", "mx.example.com", "", 300},
    {"ExchangersOnly", "@mx.example.com", "", "mx.example.com", "", 300},
    {"FirstAtSeparates", "1.2.3.4@a@b", "1.2.3.4", "a@b", "", 300},
    {"DynamicAliasTrimmed", "!  web.example.com", "", "", "web.example.com", 120},
    {"MarkAlone", "!", "", "", "", 120},
};

class SplitZoneEntryTest : public ::testing::TestWithParam<SplitCase>
{
};

TEST_P(SplitZoneEntryTest, Splits)
{
    const SplitCase& c = GetParam();
    const std::string entry = c.Entry;
    // The TTL is passed by reference and starts at 300, so a change made by the "!" mark shows.
    std::int32_t ttl = 300;
    const TSplitEntry split = SplitZoneEntry(entry, ttl);
    EXPECT_EQ(split.Addresses, c.Addresses);
    EXPECT_EQ(split.MailExchangers, c.MailExchangers);
    EXPECT_EQ(split.Alias, c.Alias);
    EXPECT_EQ(ttl, c.Ttl);
}

INSTANTIATE_TEST_SUITE_P(Cases, SplitZoneEntryTest, ::testing::ValuesIn(SplitCases),
                         CaseName<SplitCase>);

// ---------------------------------------------------------------------------
// FollowAliasChain

struct ChainCase
{
    const char* Name;
    const char* Zone;
    // The entry's value as found for a.lan, before any alias is followed.
    const char* Entry; // the entry that answers a.lan
    // The aliases taken, "name -> target", with " (!)" when marked dynamic.
    std::vector<std::string> Steps;
    // Why the chain stopped, as FollowAliasChain reports it.
    TAliasEnd End;
    // The name that the last step reached.
    const char* LastName;
    // The entry left for that last name, empty where the chain gives nothing to answer with.
    const char* LastEntry;
    // Set only where the chain stops before taking a target: at the limit, or when the taker
    // refuses.
    const char* NotFollowed = "";
};

// The taker refuses this target, as the answer builder refuses a name it
// cannot write.
constexpr std::string_view RefusedTarget = "bad.lan";

// a.lan -> b.lan -> a.lan -> ... for `count` aliases.
std::vector<std::string> Cycle(int count)
{
    std::vector<std::string> steps;
    // Even steps go a.lan to b.lan and odd steps go back. The limit case expects a.lan last and
    // b.lan not followed, which holds only for an even MaxAliasChain.
    for (int i = 0; i < count; ++i)
        steps.push_back(i % 2 == 0 ? "a.lan -> b.lan" : "b.lan -> a.lan");
    return steps;
}

// "~" ends the chain as a delegation, and "^" ends it as forwarded with an empty entry. A target
// that only the catch-all answers is not followed, while a wildcard target is. A "!" marks only
// the alias it stands before.
const std::vector<ChainCase> ChainCases = {
    {"AddressEntryIsNoAlias", "", "10.0.0.1@", {}, TAliasEnd::Answer, "a.lan", "10.0.0.1@"},
    {"EmptyValueIsNoAlias", "", "@", {}, TAliasEnd::Answer, "a.lan", "@"},
    {"NoEntry", "", "", {}, TAliasEnd::NothingAnswers, "a.lan", ""},
    {"OneAliasToAddresses",
     "b.lan=10.0.0.2@\n",
     "b.lan",
     {"a.lan -> b.lan"},
     TAliasEnd::Answer,
     "b.lan",
     "10.0.0.2@"},
    {"MarkCountsForItsOwnAlias",
     "b.lan=!c.lan\nc.lan=!10.0.0.3@\n",
     "b.lan",
     {"a.lan -> b.lan", "b.lan -> c.lan (!)"},
     TAliasEnd::Answer,
     "c.lan",
     "!10.0.0.3@"},
    {"BlanksAfterMarkDropped",
     "",
     "!  b.lan",
     {"a.lan -> b.lan (!)"},
     TAliasEnd::NothingAnswers,
     "b.lan",
     ""},
    {"SecondMarkIsPartOfTheName",
     "",
     "!!b.lan",
     {"a.lan -> !b.lan (!)"},
     TAliasEnd::NothingAnswers,
     "!b.lan",
     ""},
    {"MarkAloneHasNoTarget", "", "!", {}, TAliasEnd::NoTarget, "a.lan", ""},
    {"DelegationEnds",
     "b.lan=~ns1.other.net\n",
     "b.lan",
     {"a.lan -> b.lan"},
     TAliasEnd::Delegation,
     "b.lan",
     "~ns1.other.net"},
    {"MarkBeforeDelegationDropped",
     "",
     "!~ns1.other.net",
     {},
     TAliasEnd::Delegation,
     "a.lan",
     "~ns1.other.net"},
    {"ForwardedTargetNotFollowed",
     "b.lan=^127.0.0.1:5353\n",
     "b.lan",
     {"a.lan -> b.lan"},
     TAliasEnd::Forwarded,
     "b.lan",
     ""},
    {"MarkedForwardedEntryNotFollowed",
     "",
     "!^127.0.0.1:5353",
     {},
     TAliasEnd::Forwarded,
     "a.lan",
     ""},
    {"NothingAnswersTarget",
     "c.lan=10.0.0.3@\n",
     "b.lan",
     {"a.lan -> b.lan"},
     TAliasEnd::NothingAnswers,
     "b.lan",
     ""},
    {"CatchAllNotFollowed",
     "*=10.0.0.9@\n",
     "b.lan",
     {"a.lan -> b.lan"},
     TAliasEnd::CatchAll,
     "b.lan",
     ""},
    {"WildcardFollowed",
     "*.lan=10.0.0.9@\n*=10.0.0.8@\n",
     "b.lan",
     {"a.lan -> b.lan"},
     TAliasEnd::Answer,
     "b.lan",
     "10.0.0.9@"},
    // A parent's address entry answers as an alias of the parent: one more step.
    {"ParentAddressEntryIsOneMoreAlias",
     "shop.lan=10.0.0.4@\n",
     "www.shop.lan",
     {"a.lan -> www.shop.lan", "www.shop.lan -> shop.lan"},
     TAliasEnd::Answer,
     "shop.lan",
     "10.0.0.4@"},
    {"CycleEndsAtTheLimit", "a.lan=b.lan\nb.lan=a.lan\n", "b.lan", Cycle(MaxAliasChain),
     TAliasEnd::ChainLimit, "a.lan", "", "b.lan"},
    {"RefusedAliasEnds",
     "b.lan=bad.lan\nbad.lan=10.0.0.5@\n",
     "b.lan",
     {"a.lan -> b.lan"},
     TAliasEnd::Refused,
     "b.lan",
     "",
     "bad.lan"},
};

class FollowAliasChainTest : public ::testing::TestWithParam<ChainCase>
{
};

TEST_P(FollowAliasChainTest, EndsWhereTheServerStops)
{
    const ChainCase& c = GetParam();
    const Zone zone(ZoneIni(c.Zone));
    std::vector<std::string> steps;
    // Records each step taken. Returning false for RefusedTarget ends the chain as Refused, leaves
    // that target in NotFollowed, and adds no step.
    const auto takeStep = [&](const TAliasStep& step) {
        if (step.Target == RefusedTarget)
            return false;
        steps.push_back(std::string(step.Name) + " -> " + std::string(step.Target) +
                        (step.DynamicTtl ? " (!)" : ""));
        return true;
    };
    // Both name and entry are in-out: after the call they hold the last name reached and the entry
    // left for it.
    std::string name = "a.lan";
    std::string entry = c.Entry;
    const TAliasChain chain = FollowAliasChain(zone, name, entry, takeStep);
    EXPECT_EQ(steps, c.Steps);
    // The step count the chain reports must equal the steps the taker accepted.
    EXPECT_EQ(chain.Steps, static_cast<int>(c.Steps.size()));
    EXPECT_EQ(chain.End, c.End);
    EXPECT_EQ(name, c.LastName);
    EXPECT_EQ(entry, c.LastEntry);
    EXPECT_EQ(chain.NotFollowed, c.NotFollowed);
}

// Names the cases from Name directly, since ChainCase's Name is a C string.
INSTANTIATE_TEST_SUITE_P(Cases, FollowAliasChainTest, ::testing::ValuesIn(ChainCases),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.Name); });

} // namespace
} // namespace velmora::query
