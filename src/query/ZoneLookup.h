// Zone lookup: finds the zone entry that answers a name in section
// "Private Domain Authoruty", by the fit order "name", "*.parent", "parent"
// (answering as an alias of an address entry), ..., "*", and follows the
// alias chain an entry starts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::platform {
class TProfileFile;
}

namespace velmora::query {

inline constexpr std::string_view ZoneSection = "Private Domain Authoruty";
// TTL of records made from entries marked "!".
constexpr std::int32_t DynamicTTL = 120;
// Longest alias chain followed for one question; a cycle ends there.
constexpr int MaxAliasChain = 16;

// Where a lookup reads its keys (null: no keys at all), and where it
// describes its steps when Trace is set.
struct TZoneSource
{
    const platform::TProfileFile* Ini = nullptr;
    std::vector<std::string>* Trace = nullptr;
};

// The trimmed value of a zone key, or IniAbsent when the key is missing.
[[nodiscard]] std::string ReadZoneEntry(const TZoneSource& zone, std::string_view key);

// The trimmed value of the key that names the IPv6 address `bytes` (sixteen
// bytes) in any of its spellings ("fd00::10", "fd00:0:0::10"): the key
// written in the canonical form, else the first key of the section, in the
// order of the file, that spells the same address. IniAbsent when no key
// does. Only a key in another spelling costs a walk over the section's keys.
[[nodiscard]] std::string ReadIpv6AddressKey(const TZoneSource& zone, std::string_view bytes);

// The entry that answers `name`: an entry text, an alias target, "@" for a
// key with an empty value, or empty when nothing answers. Sets catchAllHit
// when the key "*" is tried. Bounded: one key per step, two steps per label.
[[nodiscard]] std::string FindZoneEntry(const TZoneSource& zone, std::string_view name,
                                        bool viaParent, bool& catchAllHit);

// True when the name has a key of its own and none of its parent domains has.
[[nodiscard]] bool IsZoneApex(const TZoneSource& zone, std::string_view name);

struct TSplitEntry
{
    std::string_view Addresses;
    std::string_view MailExchangers;
    std::string_view Alias;
};

// Splits "addresses@exchangers" or an alias; a leading "!" sets `ttl` to
// DynamicTTL. The views point into `entry`.
[[nodiscard]] TSplitEntry SplitZoneEntry(std::string_view entry, std::int32_t& ttl);

// Why an alias chain ended.
enum class TAliasEnd
{
    Answer,         // at addresses and mail exchangers, or "@" for an empty value
    Delegation,     // at a "~" delegation (a "!" before it does not count)
    NoTarget,       // at a "!" with nothing after it
    Forwarded,      // at a "^" entry: aliases are not followed to forwarded names
    ChainLimit,     // MaxAliasChain aliases followed; the next one is not
    Refused,        // the caller did not take the next alias
    NothingAnswers, // no key answers the last target (or the name had no entry)
    CatchAll,       // only the catch-all answers the last target: not followed
};

// One alias of a chain: Name is an alias of Target.
struct TAliasStep
{
    std::string_view Name;
    std::string_view Target;
    // The entry was marked "!": its CNAME record takes DynamicTTL.
    bool DynamicTtl = false;
};

struct TAliasChain
{
    TAliasEnd End = TAliasEnd::Answer;
    // Aliases followed: the CNAME records written for them.
    int Steps = 0;
    // ChainLimit and Refused: the target of the alias not followed.
    std::string NotFollowed;
};

// True when FollowAliasChain has a step to take for `entry`: it is not
// empty, holds no "@" (addresses and mail exchangers, or an empty value) and
// is no "~" delegation. Entries marked "!" count, and so do "^" entries,
// where the walk stops.
[[nodiscard]] inline bool IsAliasEntry(std::string_view entry)
{
    return !entry.empty() && entry.find('@') == std::string_view::npos && entry.front() != '~';
}

// Follows the aliases that `entry`, the entry that answers `name`, starts,
// as the server does for questions whose records an alias leads to (A, MX):
// a leading "!" marks one alias's CNAME record dynamic; a "^" entry is not
// followed, a "~" delegation ends the chain, so do MaxAliasChain aliases; each
// target is looked up by the fit order, but an entry found only through the
// catch-all "*" is not followed. The question type plays no part.
//
// `takeStep` is called for each alias before it is followed, and gives false
// when the caller cannot take it (the answer builder: the CNAME record cannot
// be written), which ends the chain there. On return `name` is the last
// target followed (unchanged when none was), which owns the records the
// chain ends at, and `entry` is the entry that answers it for the ends Answer
// and Delegation, and empty for every other end. Steps the walk decides are
// described in the zone's trace. At most MaxAliasChain lookups.
TAliasChain FollowAliasChain(const TZoneSource& zone, std::string& name, std::string& entry,
                             const std::function<bool(const TAliasStep&)>& takeStep);

} // namespace velmora::query
