// Zone lookup: finds the zone entry that answers a name in section
// "Private Domain Authoruty", by the fit order "name", "*.parent", "parent"
// (answering as an alias of an address entry), ..., "*".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::platform {
class ProfileFile;
}

namespace velmora::query {

inline constexpr std::string_view ZoneSection = "Private Domain Authoruty";
// TTL of records made from entries marked "!".
constexpr std::int32_t DynamicTTL = 120;

// Where a lookup reads its keys (null: no keys at all), and where it
// describes its steps when Trace is set.
struct TZoneSource
{
    const platform::ProfileFile* Ini = nullptr;
    std::vector<std::string>* Trace = nullptr;
};

// The trimmed value of a zone key, or IniAbsent when the key is missing.
[[nodiscard]] std::string ReadZoneEntry(const TZoneSource& zone, std::string_view key);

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

} // namespace velmora::query
