/*
 * Reads the authority settings from an INI snapshot and publishes them through one shared snapshot
 * holder. ReadAuthoritySettings builds a fresh object from the common section, filling missing or
 * unusable values with the placeholder name server, a hostmaster derived from it and the SOA
 * defaults. LoadAuthoritySettings stores that object, and CurrentAuthoritySettings hands out the
 * stored pointer.
 */
#include "config/AuthoritySettings.h"

#include "config/IniStore.h"
#include "config/TextRoutines.h"
#include "platform/SharedSnapshot.h"

#include <algorithm>

namespace velmora::config {

namespace {

// Starts out as a default-built object with every field empty or zero, which
// CurrentAuthoritySettings gives before the first load.
platform::SharedSnapshot<TAuthoritySettings> Current{std::make_shared<const TAuthoritySettings>()};

} // namespace

std::string ReadCommonKey(std::string_view key)
{
    return ReadCommonKey(IniSnapshot().get(), key);
}

std::string ReadCommonKey(const platform::TProfileFile* ini, std::string_view key)
{
    const std::string value = IniReadKey(ini, CommonSection, key);
    const std::string_view trimmed = TrimBlanks(value);
    // A value that trims to IniAbsent counts as a missing key and gives the empty string.
    if (trimmed == IniAbsent)
        return {};
    return std::string(trimmed);
}

std::int32_t PositiveOrDefault(std::string_view text, std::int32_t fallback)
{
    const std::int32_t n = StrToIntZero(TrimBlanks(text));
    // Zero, negative values and any text StrToIntZero turns into 0 all take the fallback.
    return n >= 1 ? n : fallback;
}

std::string DefaultHostmaster(std::string_view primaryNS)
{
    const std::size_t dot = primaryNS.find('.');
    if (dot == std::string_view::npos)
        return "hostmaster." + std::string(primaryNS);
    return "hostmaster" + std::string(primaryNS.substr(dot));
}

std::shared_ptr<const TAuthoritySettings> ReadAuthoritySettings(const platform::TProfileFile* ini)
{
    auto settings = std::make_shared<TAuthoritySettings>();
    const std::string ns = ReadCommonKey(ini, NSKey);
    const std::string_view first = CommaItem(ns, 1);
    if (!first.empty()) {
        settings->PrimaryNS = std::string(first);
        settings->NSList = ns;
    } else {
        settings->PrimaryNS = std::string(PlaceholderNS);
        settings->NSList = std::string(PlaceholderNS) + ns;
    }
    settings->NSCount = static_cast<std::uint16_t>(CommaCount(settings->NSList));

    std::string mailbox = ReadCommonKey(ini, HostmasterKey);
    if (mailbox.empty())
        mailbox = DefaultHostmaster(settings->PrimaryNS);
    std::replace(mailbox.begin(), mailbox.end(), '@', '.');
    settings->HostmasterMailbox = std::move(mailbox);

    const std::string numbers = ReadCommonKey(ini, SOANumbersKey);
    std::int32_t* const fields[] = {&settings->Serial, &settings->Refresh, &settings->Retry,
                                    &settings->Expire, &settings->Minimum};
    // Items are counted from 1: "5,,0" gives Serial 5, Refresh 2880 and Retry 7200, the last
    // because 0 is not positive.
    for (std::uint16_t i = 1; i <= 5; ++i) {
        const std::int32_t fallback = StrToIntZero(CommaItem(SOADefaults, i));
        *fields[i - 1] = PositiveOrDefault(CommaItem(numbers, i), fallback);
    }
    return settings;
}

void LoadAuthoritySettings()
{
    WaitIniIdle();
    IniFlush();
    // Waits and flushes before the snapshot is taken; Store then swaps in the new object whole, so
    // readers get either the old settings or the new ones.
    Current.Store(ReadAuthoritySettings(IniSnapshot().get()));
}

std::shared_ptr<const TAuthoritySettings> CurrentAuthoritySettings()
{
    return Current.Load();
}

} // namespace velmora::config
