/*
 * Checks an INI text against the way the server reads it and returns findings with a line number,
 * a severity and an advice text. A Checker makes one pass over the lines with
 * TProfileFile::ForEachLine. During the pass it tracks the current section and the first line of
 * each section and key, and it sends each key line to the zone checks or the common checks. Alias
 * values are followed through FollowAliasChain on a TProfileFile parsed from the same text, so a
 * check can see keys that come later in the file. Finish adds the findings that concern the whole
 * file, and Run then sorts all findings by line. NameDistance is a bounded, case-blind edit
 * distance used to spot section names that come close to a name the server reads.
 */
#include "query/IniCheck.h"

#include "codec/AddressText.h"
#include "codec/DnsMessage.h"
#include "config/AuthoritySettings.h"
#include "config/IniStore.h"
#include "config/TextRoutines.h"
#include "net/SocketLayer.h"
#include "platform/ProfileFile.h"
#include "query/ProxyForwarding.h"
#include "query/ZoneLookup.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>

namespace velmora::query {

namespace {

using config::CommaCount;
using config::CommaItem;
using config::TrimBlanks;
using platform::TProfileFile;
using platform::TProfileLine;
using Kind = TProfileLine::TKind;

// Item i of SOANumbers (counted from 1) is named by entry i-1; CheckSoaNumbers reads the default
// for the same position from SOADefaults.
constexpr std::string_view SoaItemNames[] = {"Serial", "Refresh", "Retry", "Expire", "Minimum"};
// Section names this close to one the server reads are taken for a misspelling.
constexpr std::size_t NearMiss = 3;
// Lists in a value are far shorter; the cap keeps the work on hostile text
// bounded and item numbers in their 16-bit range.
constexpr std::uint32_t MaxItems = 0xFFFF;

// Values are cut to their first 100 bytes with "..." added, so one very long value cannot swamp a
// message; a 150-byte value shows bytes 0-99.
std::string Quoted(std::string_view text)
{
    constexpr std::size_t Shown = 100;
    if (text.size() > Shown)
        return "\"" + std::string(text.substr(0, Shown)) + "...\"";
    return "\"" + std::string(text) + "\"";
}

std::string Lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::uint32_t ItemCount(std::string_view list)
{
    // Every loop over items runs from 1 to this count, so the cap bounds the work and keeps each
    // item number within what Item can pass on as 16 bits.
    return std::min(CommaCount(list), MaxItems);
}

std::string_view Item(std::string_view list, std::uint32_t n)
{
    // The cast loses nothing, because every caller passes a number no larger than ItemCount's cap.
    return CommaItem(list, static_cast<std::uint16_t>(n));
}

// Four decimal numbers 0-255 with dots between: what a user means by an
// IPv4 address, and the only IPv4 form that is served.
bool IsPlainAddress(std::string_view text)
{
    return codec::IsDottedQuad(text);
}

bool LooksLikeIpv6(std::string_view text)
{
    // The text needs a colon, at least two characters, and only hex digits, colons and dots; dots
    // allow an IPv4 tail. "ab:cd" passes even though it is no address. "fe80::1%eth0" fails
    // because of the "%".
    return text.find(':') != std::string_view::npos && text.size() >= 2 &&
           text.find_first_not_of("0123456789abcdefABCDEF:.") == std::string_view::npos;
}

// Digits and dots only, or IPv6: meant as an address, whether valid or not.
bool LooksLikeAddress(std::string_view text)
{
    // A text of only digits and dots counts only when it holds at least one dot, so "10.0.0"
    // counts and the bare label "1234" does not.
    return (!text.empty() && text.find_first_not_of("0123456789.") == std::string_view::npos &&
            text.find('.') != std::string_view::npos) ||
           LooksLikeIpv6(text);
}

// Why an IPv6 address item, served as written, is rarely what a client can
// use; empty for an ordinary address. `bytes` are its sixteen bytes.
std::string Ipv6ItemProblem(std::string_view bytes)
{
    const auto byte = [&](std::size_t i) { return codec::ByteAt(bytes, i); };
    // zeroToTen stays true only when bytes 0-9 are all zero, which is the first half of the
    // IPv4-mapped test below.
    bool zeroToTen = true;
    for (std::size_t i = 0; i < 10; ++i)
        zeroToTen = zeroToTen && byte(i) == 0;
    const std::string served = codec::Ipv6Text(bytes);
    // The served text is compared instead of the bytes, so only the all-zero address gives "::"
    // here.
    if (served == "::")
        return "is the unspecified address \"::\": the server serves AAAA ::, which names no "
               "host; write the host's IPv6 address";
    if (zeroToTen && byte(10) == 0xFF && byte(11) == 0xFF)
        return "is an IPv4-mapped IPv6 address: the server serves AAAA " + served +
               ", which IPv6 clients cannot reach; write the IPv4 form " +
               std::to_string(byte(12)) + "." + std::to_string(byte(13)) + "." +
               std::to_string(byte(14)) + "." + std::to_string(byte(15)) + " for an A record";
    // The mask keeps the top two bits of the second byte, so every address from fe80:: through
    // febf:... is taken as link-local.
    if (byte(0) == 0xFE && (byte(1) & 0xC0) == 0x80)
        return "is link-local (fe80::/10): the server serves AAAA " + served +
               ", which works only on one link and without the interface a client needs; "
               "write the host's global or ULA (fd00::/8) address";
    return {};
}

// Why an address item gives no record, and what to write instead.
std::string InvalidItemProblem(std::string_view item)
{
    constexpr std::string_view NoRecord = ": the server serves no record for it; ";
    if (item.find_first_not_of("0123456789.") == std::string_view::npos)
        return "is not four numbers 0-255" + std::string(NoRecord) +
               "write four numbers 0-255, such as 192.0.2.10";
    const std::size_t percent = item.find('%');
    // For "fe80::1%eth0", the part before "%" parses as IPv6, so the message names the scope
    // "%eth0" as the obstacle.
    if (percent != std::string_view::npos && codec::IsIpv6Address(item.substr(0, percent)))
        return "holds a scope (\"" + std::string(item.substr(percent)) +
               "\"), which a record cannot carry" + std::string(NoRecord) +
               "write a global or ULA (fd00::/8) address without a scope";
    // The item looks like IPv6 but did not parse as IPv6 in the caller, for example nine groups.
    if (LooksLikeIpv6(item))
        return "is not an IPv6 address" + std::string(NoRecord) +
               "write eight groups of hexadecimal digits with one run of zero groups shortened "
               "to \"::\", such as fd00::10";
    // Anything left is taken for a name, which only the mail exchanger part after "@" accepts.
    return "is not an address" + std::string(NoRecord) +
           "addresses go before the \"@\", mail exchangers after it";
}

// The name with its empty labels dropped, as the server writes it.
std::string WithoutEmptyLabels(std::string_view name)
{
    std::string out;
    std::size_t start = 0;
    // The loop runs while start <= size so that the last label, after the final dot, is also
    // handled. "a..b." gives "a.b", and an empty name gives "".
    while (start <= name.size()) {
        std::size_t dot = name.find('.', start);
        if (dot == std::string_view::npos)
            dot = name.size();
        if (dot > start) {
            if (!out.empty())
                out += '.';
            out.append(name.substr(start, dot - start));
        }
        start = dot + 1;
    }
    return out;
}

bool HasEmptyLabel(std::string_view name)
{
    // The whole name being empty does not count as having an empty label.
    return name.starts_with('.') || name.ends_with('.') ||
           name.find("..") != std::string_view::npos;
}

// Why a name cannot be written on the wire; empty when it can.
std::string WireProblem(std::string_view name)
{
    // The encoder decides whether the name is valid; the loop below only finds a reason to report.
    // When no label is too long, the failure is put down to the total length.
    if (codec::IsEncodableName(name))
        return {};
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t dot = name.find('.', start);
        if (dot == std::string_view::npos)
            dot = name.size();
        if (dot - start > codec::MaxLabelLength)
            return "a label of " + std::to_string(dot - start) + " bytes (at most " +
                   std::to_string(codec::MaxLabelLength) + ")";
        start = dot + 1;
    }
    return "longer than " + std::to_string(codec::MaxWireNameLength) + " bytes on the wire";
}

// Holds the state of one pass over one text. Run moves the findings out, so each Checker gives its
// findings once.
class Checker
{
public:
    explicit Checker(std::string_view text) : text_(text), ini_(text) {}

    std::vector<TFinding> Run()
    {
        // Lines are visited in file order, so section_ always describes the latest section line
        // above the current line.
        TProfileFile::ForEachLine(text_, [this](const TProfileLine& line) { Visit(line); });
        Finish();
        // The sort is stable and compares lines only. Findings added by Finish move to the place
        // of their line, and findings of one line keep the order in which they were added.
        std::stable_sort(findings_.begin(), findings_.end(),
                         [](const TFinding& a, const TFinding& b) { return a.Line < b.Line; });
        return std::move(findings_);
    }

private:
    // None holds before the first section line. Other marks sections the server does not read and
    // repeated section lines, so the keys under them are passed over without findings of their
    // own.
    enum class TSection
    {
        None,
        Zone,
        Common,
        Other
    };

    void Add(std::size_t line, TSeverity severity, std::string text)
    {
        findings_.push_back({line, severity, std::move(text)});
    }
    void Error(std::size_t line, std::string text) { Add(line, TSeverity::Error, std::move(text)); }
    void Warning(std::size_t line, std::string text)
    {
        Add(line, TSeverity::Warning, std::move(text));
    }
    void Note(std::size_t line, std::string text) { Add(line, TSeverity::Note, std::move(text)); }

    void Visit(const TProfileLine& line)
    {
        switch (line.Kind) {
        case Kind::Blank:
        case Kind::Comment:
            return;
        case Kind::Section:
            VisitSection(line);
            return;
        case Kind::NoEquals:
            VisitNoEquals(line);
            return;
        case Kind::Key:
            VisitKey(line);
            return;
        }
    }

    // A repeated section line sets section_ to Other before returning, so its keys are skipped;
    // the error here already tells the user to move them. The tests run in order: the zone
    // section, the common section, a near miss of the zone name, a near miss of the common name,
    // and then any other section.
    void VisitSection(const TProfileLine& line)
    {
        const std::string name = "[" + std::string(line.Section) + "]";
        const std::string folded = Lower(line.Section);
        section_ = TSection::Other;
        if (!line.FirstOfSection) {
            Error(line.Number, "section " + name + " is given again (first in line " +
                                   std::to_string(sectionLines_[folded]) +
                                   "): the server reads only the keys of its first occurrence; "
                                   "move these keys there");
            return;
        }
        // Only the first occurrence records a line, keyed by the lower-cased name, which is what
        // the repeat message above looks up.
        sectionLines_[folded] = line.Number;
        if (TProfileFile::SameName(line.Section, ZoneSection)) {
            section_ = TSection::Zone;
            zoneSectionLine_ = line.Number;
        } else if (TProfileFile::SameName(line.Section, config::CommonSection)) {
            section_ = TSection::Common;
            commonSectionLine_ = line.Number;
        } else if (NameDistance(line.Section, ZoneSection, NearMiss) <= NearMiss) {
            zoneNearMiss_ = true;
            Error(line.Number, "section " + name +
                                   " is not read: the server reads zone entries only from "
                                   "[Private Domain Authoruty] (spelled \"Authoruty\"); rename the "
                                   "section to that");
        } else if (NameDistance(line.Section, config::CommonSection, NearMiss) <= NearMiss) {
            Error(line.Number,
                  "section " + name +
                      " is not read: the server reads NS, SOANumbers and Hostmaster "
                      "only from [Common Domain Authority]; rename the section to that");
        } else {
            Warning(line.Number, "section " + name +
                                     " is not read: the server reads only [Common Domain "
                                     "Authority] and [Private Domain Authoruty]");
        }
    }

    void VisitNoEquals(const TProfileLine& line)
    {
        if (!line.InSection) {
            Warning(line.Number, "line outside any section is not read");
            return;
        }
        // Lines in unread sections are not reported again, since their section line already gave a
        // finding.
        if (section_ != TSection::Zone && section_ != TSection::Common)
            return; // the section line said it all
        // "192.168.1.10 www.lan", as in a hosts file.
        const std::string_view text = line.Text;
        const std::size_t blank = text.find_first_of(" \t");
        if (blank != std::string_view::npos && IsPlainAddress(text.substr(0, blank))) {
            const std::string_view rest = text.substr(text.find_first_not_of(" \t", blank));
            // Only the first name after the address is offered; any further names on the line are
            // ignored.
            const std::string_view host = rest.substr(0, rest.find_first_of(" \t"));
            Error(line.Number, "line has no \"=\" and is not read; write " + std::string(host) +
                                   "=" + std::string(text.substr(0, blank)) +
                                   "@ to give that name the address");
            return;
        }
        Warning(line.Number, "line has no \"=\" and is not read; write KEY=VALUE, or begin it "
                             "with \";\" to make it a comment");
    }

    void VisitKey(const TProfileLine& line)
    {
        const std::size_t n = line.Number;
        if (!line.InSection) {
            Warning(n, "key " + Quoted(line.Key) +
                           " lies outside any section and is not read; move it below "
                           "[Private Domain Authoruty]");
            return;
        }
        if (section_ != TSection::Zone && section_ != TSection::Common)
            return;

        // The prefix keeps one key name in the zone section apart from the same name in the common
        // section. Lower-casing makes "WWW" and "www" the same key.
        const std::string folded = (section_ == TSection::Zone ? "z:" : "c:") + Lower(line.Key);
        const auto [first, inserted] = keyLines_.try_emplace(folded, n);
        if (!inserted) {
            Warning(n, "key " + Quoted(line.Key) + " is given again (first in line " +
                           std::to_string(first->second) + "): the server uses line " +
                           std::to_string(first->second) + " and never reads this one");
            return;
        }
        CheckReadingRules(line);
        const std::string_view value = TrimBlanks(line.Value);
        if (section_ == TSection::Zone)
            CheckZoneKey(n, line.Key, value);
        else
            CheckCommonKey(n, line.Key, value);
    }

    void CheckReadingRules(const TProfileLine& line)
    {
        const std::size_t n = line.Number;
        // Different start pointers are taken to mean the parser dropped surrounding quotation
        // marks, so the raw length minus the two marks is the length that counts against the
        // limit.
        const bool unquoted = line.Value.data() != line.RawValue.data();
        const std::size_t length = unquoted ? line.RawValue.size() - 2 : line.RawValue.size();
        if (line.Key.size() >= 2 && (line.Key.front() == '"' || line.Key.front() == '\'') &&
            line.Key.back() == line.Key.front())
            Warning(n, "the key keeps its quotation marks (only values lose them): remove them");
        if (unquoted) {
            const std::string_view read = TrimBlanks(line.Value);
            // If trimming the unquoted value shortens it, the blanks inside the quotes were
            // removed too, and the note says so.
            Note(n, read.size() == line.Value.size()
                        ? "the quotation marks around the value are removed: the server reads " +
                              Quoted(read)
                        : "the quotation marks and the blanks inside them are removed: the "
                          "server reads " +
                              Quoted(read));
        }
        if (length > config::IniMaxValueLength)
            Warning(n, "the value has " + std::to_string(length) + " characters and is cut to " +
                           std::to_string(config::IniMaxValueLength));
    }

    // ----------------------------------------------------------------- zone

    void CheckZoneKey(std::size_t n, std::string_view key, std::string_view value)
    {
        if (key.empty()) {
            Warning(n, "the key is empty: no question asks for it");
            return;
        }
        if (net::IsNumericAddress(key)) {
            CheckAddressKey(n, key, value);
            return;
        }
        if (const std::string bytes = codec::Ipv6Bytes(key); !bytes.empty()) {
            // IPv6 keys are collected with their bytes, so Finish can find two spellings of one
            // address.
            ipv6Keys_.push_back({n, std::string(key), bytes});
            CheckAddressKey(n, key, value);
            return;
        }
        const std::string lower = Lower(key);
        constexpr std::string_view ReverseSuffix = ".in-addr.arpa";
        constexpr std::string_view Ipv6ReverseSuffix = ".ip6.arpa";
        // The length test requires something before the suffix, so a key that is only the suffix
        // is checked as a plain name.
        if (lower.ends_with(ReverseSuffix) && lower.size() > ReverseSuffix.size()) {
            const std::string address =
                codec::ReverseLabels(key.substr(0, key.size() - ReverseSuffix.size()));
            Warning(n, "PTR questions read the address key " + address +
                           ", never this one; write " + address + "=" + std::string(value));
            return;
        }
        if (lower.ends_with(Ipv6ReverseSuffix)) {
            const std::string address = codec::Ipv6Text(
                codec::Ip6ArpaBytes(key.substr(0, key.size() - Ipv6ReverseSuffix.size())));
            // When the ip6.arpa labels give no address text, the key falls through and is checked
            // as an ordinary name.
            if (!address.empty()) {
                Warning(n, "PTR questions read the address key " + address +
                               ", never this one; write " + address + "=" + std::string(value));
                return;
            }
        }
        if (key == "*") {
            Note(n, "catch-all \"*\": every name that has no key of its own answers from this "
                    "entry");
        } else {
            // Only "*." followed by at least one more character is a wildcard. "*." alone, and any
            // "*" elsewhere (as in "a*.lan" or "*.*.lan"), gets the warning below.
            const bool wildcard = key.size() > 2 && key.starts_with("*.");
            const std::string_view name = wildcard ? key.substr(2) : key;
            if (name.find('*') != std::string_view::npos || key == "*.")
                Warning(n, "only \"*\" alone or a leading \"*.\" makes a wildcard: this key "
                           "answers only a question for the name " +
                               Quoted(key) + " itself");
            // A wildcard is checked by the part after "*.", and the suggested spelling adds the
            // "*." back.
            if (const std::string problem = WireProblem(name); !problem.empty())
                Error(n, "the name " + Quoted(key) + " cannot be written on the wire (" + problem +
                             "): no question can ask for it");
            else if (HasEmptyLabel(name))
                Warning(n, "the name " + Quoted(key) +
                               " has an empty label (a dot at an end, or two in a row): no "
                               "question asks for it; write " +
                               (wildcard ? "*." : "") + WithoutEmptyLabels(name));
        }
        CheckZoneValue(n, key, value);
    }

    void CheckAddressKey(std::size_t n, std::string_view key, std::string_view value)
    {
        // A leading "!" is removed before the PTR host name is judged.
        std::string_view target = value;
        if (target.starts_with('!'))
            target = TrimBlanks(target.substr(1));
        if (target.find_first_of("@~^") != std::string_view::npos || LooksLikeAddress(target)) {
            Error(n, "an address key is read only by PTR questions, and its value is the host "
                     "name of " +
                         std::string(key) + "; " + Quoted(value) +
                         " is served as a name; for an address record write NAME=" +
                         std::string(key) + "@");
            return;
        }
        if (!target.empty())
            CheckDataName(n, "PTR name", target);
    }

    void CheckZoneValue(std::size_t n, std::string_view key, std::string_view value)
    {
        if (value.empty())
            return;
        std::string_view body = value;
        if (body.starts_with('!')) {
            body = TrimBlanks(body.substr(1));
            if (body.empty())
                Warning(n, "\"!\" alone has no effect: the name has no data");
            else if (body.front() == '^')
                Error(n, "\"!\" before \"^\" stops the forwarding: the name gets no answer; "
                         "remove the \"!\"");
            else if (body.front() == '~')
                Error(n, "\"!\" before \"~\" breaks the delegation: only A, AAAA and MX questions "
                         "get it; remove the \"!\" (NS records take the SOA minimum TTL)");
            if (body.empty() || body.front() == '^' || body.front() == '~')
                return;
        }
        if (const std::size_t mark = body.find('!'); mark != std::string_view::npos)
            Warning(n, "\"!\" counts only at the start of the value; here it is part of " +
                           Quoted(ItemAround(body, mark)));

        // The value is not empty here, so front() is valid. "~" and "^" are tested before "@", so
        // a forwarding value that holds "@" is still treated as forwarding. Only the first "@"
        // separates addresses from mail exchangers.
        if (body.front() == '~')
            CheckDelegation(n, body.substr(1));
        else if (body.front() == '^')
            CheckForwarding(n, body.substr(1));
        else if (const std::size_t at = body.find('@'); at != std::string_view::npos)
            CheckAddressEntry(n, TrimBlanks(body.substr(0, at)), TrimBlanks(body.substr(at + 1)));
        else
            CheckAlias(n, key, value, body);
    }

    // The comma item of `text` that holds position `at`, trimmed.
    static std::string_view ItemAround(std::string_view text, std::size_t at)
    {
        std::size_t start = text.find_last_of(",@", at);
        start = start == std::string_view::npos ? 0 : start + 1;
        const std::size_t end = text.find_first_of(",@", at);
        return TrimBlanks(
            text.substr(start, end == std::string_view::npos ? text.npos : end - start));
    }

    void CheckDelegation(std::size_t n, std::string_view servers)
    {
        const std::uint32_t count = ItemCount(servers);
        bool any = false;
        for (std::uint32_t i = 1; i <= count; ++i) {
            const std::string_view server = Item(servers, i);
            if (server.empty()) {
                // An empty item is warned about only when there are several. A lone empty item
                // leaves any false, and the error below reports it; that covers "~" alone whatever
                // count is.
                if (count > 1)
                    Warning(n, "empty name server item " + std::to_string(i) +
                                   " of the delegation: it gives no record");
                continue;
            }
            any = true;
            if (LooksLikeAddress(server))
                Warning(n, "name server " + Quoted(server) +
                               " is an address; NS records name hosts: write the server's name");
            else
                CheckDataName(n, "name server", server);
        }
        if (!any)
            Error(n, "delegation without name servers: questions for the name get no records; "
                     "write ~ns1.example.net,ns2.example.net");
    }

    void CheckForwarding(std::size_t n, std::string_view servers)
    {
        const std::uint32_t count = ItemCount(servers);
        bool any = false;
        for (std::uint32_t i = 1; i <= count; ++i) {
            const std::string_view item = Item(servers, i);
            if (item.empty()) {
                if (count > 1)
                    Warning(n, "empty upstream item " + std::to_string(i) + ": it is skipped");
                continue;
            }
            const TUpstream upstream = ParseUpstream(item);
            // An item whose address has no length cannot be sent to. It is reported and does not
            // count toward any.
            if (UpstreamAddress(upstream).Length == 0) {
                Error(n, "upstream " + Quoted(item) +
                             " is not an IPv4 or IPv6 address: the server skips it (it resolves "
                             "no names); write ADDRESS, ADDRESS:PORT or [IPV6-ADDRESS]:PORT");
                continue;
            }
            any = true;
            // An IPv4 text that is not a dotted quad is still parsed; the warning shows the
            // address it actually turns into.
            if (!upstream.Ipv6 && !IsPlainAddress(upstream.Address))
                Warning(n, "upstream address " + Quoted(upstream.Address) +
                               " is not four numbers 0-255: the server sends to " +
                               ServedSocketAddress(upstream.Address));
            if (upstream.HasPort) {
                const std::string_view port = TrimBlanks(upstream.PortText);
                const std::int32_t number = config::StrToIntZero(port);
                // The warning states the port the parser settled on, which is the port the server
                // will use.
                if (number < 1 || number > 0xFFFF)
                    Warning(n, "port " + Quoted(port) +
                                   " is not a number 1-65535: the server sends to port " +
                                   std::to_string(upstream.Port));
            }
        }
        if (!any)
            Error(n, "forwarding without a usable upstream server: the name gets no reply; "
                     "write ^ADDRESS or ^ADDRESS:PORT");
    }

    static std::string ServedSocketAddress(std::string_view text)
    {
        const net::TParsedAddress parsed = net::ParseAddress(text);
        // The four bytes of the parsed address are printed in their memory order.
        const auto* bytes = reinterpret_cast<const unsigned char*>(&parsed.Address);
        return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
               std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
    }

    // Address items are accepted when they are dotted quads. IPv6 items are accepted with a
    // warning only for the special kinds Ipv6ItemProblem names. Every other item is an error with
    // InvalidItemProblem's advice.
    void CheckAddressEntry(std::size_t n, std::string_view addresses, std::string_view exchangers)
    {
        const std::uint32_t count = ItemCount(addresses);
        for (std::uint32_t i = 1; i <= count; ++i) {
            const std::string_view item = Item(addresses, i);
            if (item.empty()) {
                Warning(n, "empty address item " + std::to_string(i) + ": it gives no record");
                continue;
            }
            if (IsPlainAddress(item))
                continue;
            if (const std::string bytes = codec::Ipv6Bytes(item); !bytes.empty()) {
                if (const std::string problem = Ipv6ItemProblem(bytes); !problem.empty())
                    Warning(n, "address item " + Quoted(item) + " " + problem);
                continue;
            }
            Error(n, "address item " + Quoted(item) + " " + InvalidItemProblem(item));
        }
        const std::uint32_t mailCount = ItemCount(exchangers);
        for (std::uint32_t i = 1; i <= mailCount; ++i) {
            const std::string_view item = Item(exchangers, i);
            if (item.empty()) {
                Warning(n, "empty mail exchanger item " + std::to_string(i) +
                               ": it gives no record (the others keep preference 10 times their "
                               "place)");
            } else if (item.find('@') != std::string_view::npos) {
                Warning(n, "mail exchanger " + Quoted(item) +
                               " holds \"@\": MX records name the mail host, not a mailbox");
            } else if (LooksLikeAddress(item)) {
                Warning(n, "mail exchanger " + Quoted(item) +
                               " is an address; MX records name hosts: write the host's name");
            } else {
                CheckDataName(n, "mail exchanger", item);
            }
        }
    }

    void CheckAlias(std::size_t n, std::string_view key, std::string_view value,
                    std::string_view target)
    {
        const std::uint32_t count = ItemCount(target);
        bool addresses = true;
        for (std::uint32_t i = 1; i <= count && addresses; ++i)
            addresses = LooksLikeAddress(Item(target, i));
        if (addresses) {
            Error(n, Quoted(value) + " has no \"@\", so it is served as an alias to a host named " +
                         Quoted(target) + "; write " + std::string(value) +
                         "@ to make it an address");
            return;
        }
        if (target.find(',') != std::string_view::npos)
            Warning(n,
                    "an alias names one host; the commas are part of the name " + Quoted(target));
        // Checking stops at a trailing dot, because following the chain would only repeat that no
        // key matches.
        if (target.ends_with('.') && codec::IsEncodableName(target)) {
            Warning(n, "the alias " + Quoted(target) +
                           " ends in \".\": the server looks it up with the dot and finds no "
                           "key; write " +
                           WithoutEmptyLabels(target));
            return;
        }
        // Unwritable alias names end the check here; the error is already reported.
        if (!CheckDataName(n, "alias", target))
            return;
        FollowChain(n, key, value);
    }

    // Follows the alias chain of one key as an A or AAAA question does, and says
    // where it ends badly: in a cycle, past MaxAliasChain CNAME records, or
    // at a target nothing but the catch-all answers.
    void FollowChain(std::size_t n, std::string_view key, std::string_view value)
    {
        // The zone is read from ini_, the whole file, so a chain can pass through keys below the
        // current line.
        const TZoneSource zone{&ini_, nullptr};
        std::vector<std::string> chain;
        // A wildcard key starts no chain entry, because no fixed name can lead back to it.
        if (key != "*" && !key.starts_with("*."))
            chain.push_back(Lower(key));
        bool cycle = false;
        // Takes the aliases the server writes, up to the first name seen before.
        const auto takeStep = [&](const TAliasStep& step) {
            if (!codec::IsEncodableName(step.Target))
                return false; // said at the line of that alias
            std::string target = Lower(step.Target);
            // Names are compared lower-cased, so "A.lan" returning to "a.lan" counts as a cycle.
            // The target is added even when it repeats, so the path printed below ends at the
            // repeated name, as in "a -> b -> a".
            cycle = std::find(chain.begin(), chain.end(), target) != chain.end();
            chain.push_back(std::move(target));
            return !cycle;
        };
        std::string name(key);
        std::string entry(value);
        const TAliasChain end = FollowAliasChain(zone, name, entry, takeStep);
        // At the limit, the first target not followed is passed through takeStep. A new name means
        // the chain really is too long. A repeated name sets cycle instead, so the next branch
        // reports the chain as a cycle.
        if (end.End == TAliasEnd::ChainLimit && takeStep({name, end.NotFollowed})) {
            Error(n, "alias chain longer than " + std::to_string(MaxAliasChain) +
                         " steps: the server stops after " + std::to_string(MaxAliasChain) +
                         " CNAME records; point the alias nearer to the address");
        } else if (cycle) {
            std::string path;
            for (const std::string& step : chain)
                path += (path.empty() ? "" : " -> ") + step;
            Error(n, "alias cycle " + path + ": A, AAAA and MX questions get " +
                         std::to_string(MaxAliasChain) +
                         " CNAME records and no address; end the cycle with an address entry");
        } else if ((end.End == TAliasEnd::NothingAnswers || end.End == TAliasEnd::CatchAll) &&
                   end.Steps == 1) {
            Note(n, "nothing in this file answers " + Quoted(name) +
                        (end.End == TAliasEnd::CatchAll
                             ? " (aliases are not followed into the catch-all \"*\")"
                             : "") +
                        ": A, AAAA and MX questions get the CNAME record only");
        }
    }

    // Names in data: false when the name cannot be written (its record is
    // left out).
    bool CheckDataName(std::size_t n, std::string_view what, std::string_view name)
    {
        if (const std::string problem = WireProblem(name); !problem.empty()) {
            Error(n, std::string(what) + " " + Quoted(name) + " cannot be written on the wire (" +
                         problem + "): its record is left out");
            return false;
        }
        // A name that ends in "." draws no empty-label warning here, even when it also holds "..".
        if (HasEmptyLabel(name) && !name.ends_with('.'))
            Warning(n, std::string(what) + " " + Quoted(name) +
                           " has an empty label: the server drops it and writes " +
                           WithoutEmptyLabels(name));
        if (name.find_first_of(" \t") != std::string_view::npos)
            Warning(n, std::string(what) + " " + Quoted(name) + " holds a blank");
        return true;
    }

    // --------------------------------------------------------------- common

    void CheckCommonKey(std::size_t n, std::string_view key, std::string_view value)
    {
        if (TProfileFile::SameName(key, config::NSKey)) {
            // These flags tell Finish which common keys were given at least once.
            nsSeen_ = true;
            CheckNameServers(n, value);
        } else if (TProfileFile::SameName(key, config::SOANumbersKey)) {
            soaSeen_ = true;
            CheckSoaNumbers(n, value);
        } else if (TProfileFile::SameName(key, config::HostmasterKey)) {
            hostmasterSeen_ = true;
            CheckHostmaster(n, value);
        } else {
            Warning(n, "key " + Quoted(key) +
                           " is not read here: [Common Domain Authority] holds NS, SOANumbers "
                           "and Hostmaster; zone entries go below [Private Domain Authoruty]");
        }
    }

    void CheckNameServers(std::size_t n, std::string_view value)
    {
        const std::uint32_t count = ItemCount(value);
        // With no items, the placeholder server name is used.
        if (count == 0) {
            Warning(n, "NS is empty: the server names " + std::string(config::PlaceholderNS) +
                           " as its name server; write NS=your.server.name");
            return;
        }
        for (std::uint32_t i = 1; i <= count; ++i) {
            const std::string_view item = Item(value, i);
            if (item.empty()) {
                // "NS=,ns2.lan" gets the first-item warning, because the placeholder takes that
                // place. An empty item in a later position gives no record.
                Warning(n, i == 1 ? "the first NS item is empty: the server puts " +
                                        std::string(config::PlaceholderNS) + " in its place"
                                  : "empty NS item " + std::to_string(i) + ": it gives no record");
            } else if (LooksLikeAddress(item)) {
                Warning(n, "NS item " + Quoted(item) +
                               " is an address; NS records name hosts: write the server's name");
            } else {
                CheckDataName(n, "name server", item);
            }
        }
    }

    void CheckSoaNumbers(std::size_t n, std::string_view value)
    {
        const std::uint32_t count = ItemCount(value);
        std::string missing;
        std::string defaults;
        // The loop always walks five positions. Positions after the last item given collect their
        // name and their default from SOADefaults. "SOANumbers=7,3600" lists Retry, Expire and
        // Minimum with the defaults from items 3-5.
        for (std::uint32_t i = 1; i <= 5; ++i) {
            const std::string_view fallback = Item(config::SOADefaults, i);
            const std::string itemName(SoaItemNames[i - 1]);
            const std::string_view item = Item(value, i);
            if (i > count) {
                missing += (missing.empty() ? "" : ", ") + itemName;
                defaults += (defaults.empty() ? "" : ",") + std::string(fallback);
            } else if (config::StrToIntZero(item) < 1) {
                Warning(n, "SOANumbers item " + std::to_string(i) + " (" + itemName + ") " +
                               Quoted(item) + " is not a positive number: the server uses " +
                               std::string(fallback));
            }
        }
        if (!missing.empty())
            Note(n, "SOANumbers has " + std::to_string(count) + " of 5 items: " + missing +
                        " take the defaults " + defaults);
        if (count > 5)
            Warning(n, "SOANumbers has " + std::to_string(count) +
                           " items: the ones after the fifth are not read");
    }

    void CheckHostmaster(std::size_t n, std::string_view value)
    {
        std::string mailbox(value);
        std::replace(mailbox.begin(), mailbox.end(), '@', '.');
        if (mailbox.empty()) {
            Note(n, "Hostmaster is empty: the SOA mailbox is " + DefaultMailbox());
            return;
        }
        if (const std::string problem = WireProblem(mailbox); !problem.empty())
            Error(n, "Hostmaster " + Quoted(value) + " is not a name (" + problem +
                         "): SOA records are left out; write Hostmaster=admin@example.com");
        else if (value.find_first_of(" \t,") != std::string_view::npos || HasEmptyLabel(mailbox))
            Error(n, "Hostmaster " + Quoted(value) +
                         " is not a mailbox name; write Hostmaster=admin@example.com");
    }

    std::string DefaultMailbox() const
    {
        // The settings are read from the same parsed file, so the note states the mailbox the
        // server itself derives.
        return config::ReadAuthoritySettings(&ini_)->HostmasterMailbox;
    }

    // Keys that spell one IPv6 address differently: PTR questions read the
    // key in canonical form, else the first in the file.
    void CheckIpv6KeySpellings()
    {
        // Keys are grouped by their sixteen bytes, so "fd00::10" and "fd00:0::10" fall into one
        // group. Only first occurrences were collected, because repeated keys return before they
        // are recorded.
        std::unordered_map<std::string, std::vector<const Ipv6Key*>> byAddress;
        for (const Ipv6Key& key : ipv6Keys_)
            byAddress[key.Bytes].push_back(&key);
        for (const auto& [bytes, keys] : byAddress) {
            if (keys.size() < 2)
                continue;
            const std::string canonical = codec::Ipv6Text(bytes);
            // The key that equals the canonical text wins; if none does, the first one in the file
            // wins. Each key of the group other than the winner is then warned about.
            const Ipv6Key* read = keys.front();
            for (const Ipv6Key* key : keys) {
                if (TProfileFile::SameName(key->Key, canonical))
                    read = key;
            }
            for (const Ipv6Key* key : keys) {
                if (key != read)
                    Warning(key->Line, "key " + Quoted(key->Key) + " is the address " + canonical +
                                           ", as the key in line " + std::to_string(read->Line) +
                                           " is: PTR questions read line " +
                                           std::to_string(read->Line) +
                                           " and never this one; remove one of them");
            }
        }
    }

    void Finish()
    {
        CheckIpv6KeySpellings();
        const std::size_t common = commonSectionLine_ ? commonSectionLine_ : 1;
        if (!nsSeen_)
            Warning(common, "no NS key: the server names " + std::string(config::PlaceholderNS) +
                                " as its name server; add NS=your.server.name to [Common "
                                "Domain Authority]");
        if (!soaSeen_)
            Note(common, "no SOANumbers key: the server uses " + std::string(config::SOADefaults));
        if (!hostmasterSeen_)
            Note(common, "no Hostmaster key: the SOA mailbox is " + DefaultMailbox());
        // The near-miss error already covers a misnamed zone section, so no second warning is
        // added for it.
        if (!zoneSectionLine_ && !zoneNearMiss_)
            Warning(1, "no [Private Domain Authoruty] section: the server answers no name");
    }

    struct Ipv6Key
    {
        std::size_t Line;
        std::string Key;
        std::string Bytes;
    };

    // A view only: the text passed to the constructor must outlive the Checker, which CheckIni
    // ensures by using it as a temporary.
    std::string_view text_;
    // Parsed once from the same text and used where a check needs the whole file, as in alias
    // chains and the default mailbox.
    TProfileFile ini_;
    std::vector<Ipv6Key> ipv6Keys_;
    std::vector<TFinding> findings_;
    TSection section_ = TSection::None;
    // First line of each lower-cased section name, used when a section is repeated.
    std::unordered_map<std::string, std::size_t> sectionLines_;
    // First line of each prefixed, lower-cased key, used to report repeated keys.
    std::unordered_map<std::string, std::size_t> keyLines_;
    // 0 stands for no such section seen, and Finish tests it that way.
    std::size_t zoneSectionLine_ = 0;
    std::size_t commonSectionLine_ = 0;
    bool zoneNearMiss_ = false;
    bool nsSeen_ = false;
    bool soaSeen_ = false;
    bool hostmasterSeen_ = false;
};

} // namespace

std::vector<TFinding> CheckIni(std::string_view text)
{
    return Checker(text).Run();
}

std::string_view SeverityName(TSeverity severity)
{
    switch (severity) {
    case TSeverity::Error:
        return "error";
    case TSeverity::Warning:
        return "warning";
    case TSeverity::Note:
        return "note";
    }
    // Reached only for a value outside the listed enumerators.
    return "note";
}

std::string FormatFinding(std::string_view file, const TFinding& finding)
{
    // Gives "file:line: severity: text", such as "zones.ini:12: warning: ...".
    return std::string(file) + ":" + std::to_string(finding.Line) + ": " +
           std::string(SeverityName(finding.Severity)) + ": " + finding.Text;
}

// A Levenshtein distance, blind to case, that keeps one row of the table. Any result above limit
// becomes limit+1. "abc" and "abd" give 1.
std::size_t NameDistance(std::string_view a, std::string_view b, std::size_t limit)
{
    const std::size_t far = limit + 1;
    // The distance is at least the difference in length, so a larger difference returns at once
    // without building the table.
    if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > limit)
        return far;
    const std::string x = Lower(a);
    const std::string y = Lower(b);
    std::vector<std::size_t> row(y.size() + 1);
    for (std::size_t j = 0; j <= y.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= x.size(); ++i) {
        // diagonal holds the previous row's value at j-1, which the substitution step needs after
        // row[j-1] has already been overwritten.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= y.size(); ++j) {
            const std::size_t above = row[j];
            // The three choices are deletion (from above), insertion (from the left), and
            // substitution or a match (from the diagonal).
            row[j] =
                std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0u : 1u)});
            diagonal = above;
        }
    }
    return std::min(row[y.size()], far);
}

} // namespace velmora::query
