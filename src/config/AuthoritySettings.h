// The authority settings: the name servers, the hostmaster mailbox and the
// five SOA numbers that the server puts into its own NS and SOA records.
//
// Each load is published as one immutable snapshot, so a reply never mixes the
// values of two loads; workers take one snapshot per request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace velmora::platform {
class TProfileFile;
}

namespace velmora::config {

inline constexpr std::string_view CommonSection = "Common Domain Authority";
inline constexpr std::string_view SOADefaults = "200102202,2880,7200,604800,86400";
inline constexpr std::string_view PlaceholderNS = "ns1.must.be.defined";
// The keys of the common section.
inline constexpr std::string_view NSKey = "NS";
inline constexpr std::string_view SOANumbersKey = "SOANumbers";
inline constexpr std::string_view HostmasterKey = "Hostmaster";

struct TAuthoritySettings
{
    std::string NSList;
    std::string PrimaryNS;
    std::uint16_t NSCount = 0;
    std::string HostmasterMailbox;
    std::int32_t Serial = 0;
    std::int32_t Refresh = 0;
    std::int32_t Retry = 0;
    std::int32_t Expire = 0;
    std::int32_t Minimum = 0;
};

// The value of a key of the common section, trimmed; empty when absent.
[[nodiscard]] std::string ReadCommonKey(std::string_view key);
[[nodiscard]] std::string ReadCommonKey(const platform::TProfileFile* ini, std::string_view key);

// StrToIntZero of the trimmed text when that is 1 or more, else `fallback`.
[[nodiscard]] std::int32_t PositiveOrDefault(std::string_view text, std::int32_t fallback);

// The mailbox for a PrimaryNS when the INI file names none: "hostmaster" in
// place of the name server's first label (hostmaster.example.com for
// ns1.example.com), or "hostmaster." before a single-label name.
[[nodiscard]] std::string DefaultHostmaster(std::string_view primaryNS);

// The settings that an INI snapshot gives (null: a missing file). Publishes
// nothing; any thread.
[[nodiscard]] std::shared_ptr<const TAuthoritySettings>
ReadAuthoritySettings(const platform::TProfileFile* ini);

// Reads the settings from the INI file and publishes them. Main thread.
void LoadAuthoritySettings();

// The settings of the last load (all empty and zero before the first).
// Any thread.
[[nodiscard]] std::shared_ptr<const TAuthoritySettings> CurrentAuthoritySettings();

} // namespace velmora::config
