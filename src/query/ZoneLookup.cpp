/*
 * Answers names from one section of a zone's INI data. ReadZoneEntry is the single reader of
 * trimmed values, and the other lookups build on it. FindZoneEntry walks from a name through
 * wildcard and parent keys to the catch-all, and stops at the first key present. FollowAliasChain
 * uses it for each target and rewrites the caller's name and entry in place at every step. When
 * TZoneSource carries a Trace vector, each decision appends a line to it; without one, no notes
 * are made.
 */
#include "query/ZoneLookup.h"

#include "codec/AddressText.h"
#include "config/IniStore.h"
#include "config/TextRoutines.h"
#include "platform/ProfileFile.h"

namespace velmora::query {

namespace {

constexpr std::string_view CatchAllKey = "*";
constexpr std::string_view WildcardPrefix = "*.";

bool IsWildcardKey(std::string_view key)
{
    // The size check keeps the bare prefix out, so "*." is no wildcard key, but "*.example" is.
    return key.size() > WildcardPrefix.size() && key.starts_with(WildcardPrefix);
}

bool HasKey(const TZoneSource& zone, std::string_view key)
{
    return ReadZoneEntry(zone, key) != config::IniAbsent;
}

void Note(const TZoneSource& zone, std::string line)
{
    // Trace is dereferenced unconditionally; every caller checks zone.Trace first.
    zone.Trace->push_back(std::move(line));
}

// "key shop.example (parent domain)": the key and the step of the fit order
// that tries it.
std::string KeyLabel(const std::string& key, bool viaParent)
{
    if (key == CatchAllKey)
        return "key * (catch-all)";
    if (IsWildcardKey(key))
        return "key " + key + " (wildcard)";
    return "key " + key + (viaParent ? " (parent domain)" : "");
}

} // namespace

std::string ReadZoneEntry(const TZoneSource& zone, std::string_view key)
{
    std::string value = config::IniReadKey(zone.Ini, ZoneSection, key);
    const std::string_view trimmed = config::TrimBlanks(value);
    // The value is reassigned only when trimming removed something.
    if (trimmed.size() != value.size())
        value = std::string(trimmed);
    return value;
}

std::string ReadIpv6AddressKey(const TZoneSource& zone, std::string_view bytes)
{
    const std::string canonical = codec::Ipv6Text(bytes);
    if (canonical.empty())
        return std::string(config::IniAbsent);
    std::string value = ReadZoneEntry(zone, canonical);
    // A key in the canonical spelling returns at once, without walking the section's keys.
    if (value != config::IniAbsent || zone.Ini == nullptr)
        return value;
    zone.Ini->ForEachKey(ZoneSection, [&](std::string_view key, const std::string& found) {
        // Returning true goes on to the next key. It skips the canonical key, which has already
        // been read, and keys spelling another address. Returning false stops at the first match
        // in file order.
        if (key == canonical || codec::Ipv6Bytes(key) != bytes)
            return true;
        value = std::string(config::TrimBlanks(found));
        if (zone.Trace)
            Note(zone, "key " + std::string(key) + " spells the address " + canonical);
        return false;
    });
    return value;
}

std::string FindZoneEntry(const TZoneSource& zone, std::string_view name, bool viaParent,
                          bool& catchAllHit)
{
    // The fit order, one key per step: "host.shop.example", "*.shop.example",
    // "shop.example" (via parent), "*.example", "example" (via parent), "*".
    // Every second step shortens the key, so the walk ends.
    std::string key(name);
    for (;;) {
        // Once "*" has been tried, catchAllHit stays set, so a miss there ends the walk below.
        if (key == CatchAllKey)
            catchAllHit = true;
        const std::string value = ReadZoneEntry(zone, key);
        if (value != config::IniAbsent) {
            if (value.empty()) {
                if (zone.Trace)
                    Note(zone, KeyLabel(key, viaParent) +
                                   ": found, empty value (the name exists, no data)");
                return "@";
            }
            if (value.find('@') == std::string::npos || catchAllHit || !viaParent ||
                IsWildcardKey(key)) {
                if (zone.Trace)
                    Note(zone, KeyLabel(key, viaParent) + ": found \"" + value + "\"");
                return value;
            }
            // A parent domain's address entry answers as an alias of the parent.
            if (zone.Trace)
                Note(zone, KeyLabel(key, viaParent) + ": found \"" + value +
                               "\", an address entry: the name answers as an alias of " + key);
            return key;
        }
        if (zone.Trace)
            Note(zone, KeyLabel(key, viaParent) + ": not found" +
                           (catchAllHit ? ", nothing answers" : ""));
        if (catchAllHit)
            return {};

        std::string next;
        // "*.shop.example" becomes "shop.example", marked as via parent. "shop.example" becomes
        // "*.example", and "example", which has no dot, becomes "*".
        if (IsWildcardKey(key)) {
            next = key.substr(WildcardPrefix.size());
            viaParent = true;
        } else {
            const std::size_t dot = key.find('.');
            next = dot == std::string::npos ? std::string(CatchAllKey)
                                            : std::string(CatchAllKey) + key.substr(dot);
            viaParent = false;
        }
        // "*." would fall back to itself; the search goes on with "*" instead.
        if (next == key)
            next = CatchAllKey;
        key = std::move(next);
    }
}

bool IsZoneApex(const TZoneSource& zone, std::string_view name)
{
    // For "a.shop.example" with keys "a.shop.example" and "example", the result is false: the
    // parent "example" has a key.
    if (name.starts_with('*') || !HasKey(zone, name))
        return false;
    for (std::size_t dot = name.find('.'); dot != std::string_view::npos;
         dot = name.find('.', dot + 1)) {
        if (HasKey(zone, name.substr(dot + 1)))
            return false;
    }
    return true;
}

TAliasChain FollowAliasChain(const TZoneSource& zone, std::string& name, std::string& entry,
                             const std::function<bool(const TAliasStep&)>& takeStep)
{
    TAliasChain chain;
    while (IsAliasEntry(entry)) {
        // One "!" counts; a second one is part of the target's name.
        const bool dynamicTtl = entry.front() == '!';
        if (dynamicTtl)
            entry = std::string(config::TrimBlanks(std::string_view(entry).substr(1)));
        if (entry.empty()) {
            chain.End = TAliasEnd::NoTarget;
            return chain;
        }
        if (entry.front() == '^') {
            if (zone.Trace)
                Note(zone, "alias to a forwarded name: not followed");
            entry.clear();
            chain.End = TAliasEnd::Forwarded;
            return chain;
        }
        if (entry.front() == '~')
            break;
        // The limit is checked before takeStep, so at most MaxAliasChain steps are taken, and the
        // next target is kept in NotFollowed.
        if (chain.Steps == MaxAliasChain) {
            if (zone.Trace)
                Note(zone, "alias chain reaches " + std::to_string(MaxAliasChain) +
                               " steps: the server follows no further");
            chain.NotFollowed = std::move(entry);
            entry.clear();
            chain.End = TAliasEnd::ChainLimit;
            return chain;
        }
        if (!takeStep({name, entry, dynamicTtl})) {
            chain.NotFollowed = std::move(entry);
            entry.clear();
            chain.End = TAliasEnd::Refused;
            return chain;
        }
        ++chain.Steps;
        name = std::move(entry);
        bool catchAllHit = false;
        // viaParent is false and catchAllHit is fresh, so each target starts the fit order from
        // its own key.
        entry = FindZoneEntry(zone, name, false, catchAllHit);
        if (catchAllHit && !entry.empty()) {
            if (zone.Trace)
                Note(zone, "found only through the catch-all: aliases are not followed into it");
            entry.clear();
            chain.End = TAliasEnd::CatchAll;
            return chain;
        }
    }
    // An "@" from an empty value holds no alias and ends as Answer.
    chain.End = entry.empty()          ? TAliasEnd::NothingAnswers
                : entry.front() == '~' ? TAliasEnd::Delegation
                                       : TAliasEnd::Answer;
    return chain;
}

TSplitEntry SplitZoneEntry(std::string_view entry, std::int32_t& ttl)
{
    entry = config::TrimBlanks(entry);
    if (entry.empty())
        return {};
    if (entry.front() == '!') {
        entry = config::TrimBlanks(entry.substr(1));
        // ttl is written only for a marked entry; otherwise the caller's value stays.
        ttl = DynamicTTL;
    }
    const std::size_t at = entry.find('@');
    if (at == std::string_view::npos)
        return {{}, {}, entry};
    return {config::TrimBlanks(entry.substr(0, at)), config::TrimBlanks(entry.substr(at + 1)), {}};
}

} // namespace velmora::query
