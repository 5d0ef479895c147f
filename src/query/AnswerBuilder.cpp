#include "query/AnswerBuilder.h"

#include "codec/AddressText.h"
#include "codec/DnsMessage.h"
#include "config/AuthoritySettings.h"
#include "config/IniStore.h"
#include "config/TextRoutines.h"
#include "net/SocketLayer.h"
#include "query/ProxyForwarding.h"
#include "query/RequestPipeline.h"
#include "query/ZoneLookup.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace velmora::query {

namespace {

namespace Type = codec::RecordType;
using config::CommaCount;
using config::CommaItem;

constexpr std::string_view ReverseZoneSuffix = ".IN-ADDR.ARPA";
constexpr std::string_view Ipv6ReverseZoneSuffix = ".IP6.ARPA";
constexpr std::string_view Loopback = "127.0.0.1";
constexpr std::string_view Ipv6Loopback = "::1";
constexpr std::string_view LoopbackName = "localhost";
// Lists in an INI value are far shorter than this; it keeps item numbers in
// their 16-bit range whatever the value holds.
constexpr std::uint32_t MaxListItems = 0xFFFF;

std::uint32_t ItemCount(std::string_view list)
{
    return std::min(CommaCount(list), MaxListItems);
}

// Hands each item of a comma list, trimmed, to `visit`, in order; one walk
// over the text, where CommaItem would start from the front for each item.
template <typename Visit> void ForEachItem(std::string_view list, Visit visit)
{
    for (;;) {
        const std::size_t comma = list.find(',');
        visit(config::TrimBlanks(list.substr(0, comma)));
        if (comma == std::string_view::npos)
            return;
        list.remove_prefix(comma + 1);
    }
}

// The items of an address list that give records of `type`: dotted quads
// for A, IPv6 addresses for AAAA.
bool GivesRecordOf(std::uint16_t type, std::string_view item)
{
    return type == Type::A ? codec::IsDottedQuad(item) : codec::IsIpv6Address(item);
}

// The name under a reverse zone, when `name` ends in `suffix` (any letter
// case): the labels before the suffix, trimmed. False when it does not.
bool UnderReverseZone(std::string_view name, std::string_view suffix, std::string_view& labels)
{
    if (name.size() < suffix.size())
        return false;
    const std::string_view end = name.substr(name.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(end[i])) != suffix[i])
            return false;
    }
    labels = config::TrimBlanks(name.substr(0, name.size() - suffix.size()));
    return true;
}

std::shared_ptr<const config::TAuthoritySettings> SettingsOf(const TRequestContext& context)
{
    static const auto Empty = std::make_shared<const config::TAuthoritySettings>();
    return context.Authority ? context.Authority : Empty;
}

// Everything one run of the builder works with.
class AnswerRun
{
public:
    explicit AnswerRun(TRequestContext& context)
        : context_(context), reply_(context.Message),
          settings_(SettingsOf(context)), zone_{context.Ini.get(), context.Trace},
          defaultTtl_(settings_->Minimum), ttl_(defaultTtl_)
    {
    }

    void Build()
    {
        FindEntry();
        if (entry_.empty()) {
            Note("no entry answers: no records, AA cleared");
            ClearAuthoritative(reply_);
        } else if (entry_.front() == '^') {
            ForwardQuery(context_, entry_);
        } else {
            if (QType() == Type::A || QType() == Type::AAAA || QType() == Type::MX)
                FollowAliases();
            Delegate();
            OrdinaryAnswer();
        }
        ApplyUdpSizeLimit(context_);
    }

private:
    std::uint16_t QType() const { return context_.QType; }

    // One step for the trace. A line put together from parts is built only
    // under Tracing(), so that the query path pays a null check and nothing
    // more.
    bool Tracing() const { return context_.Trace != nullptr; }
    void Note(std::string_view line) const
    {
        if (context_.Trace)
            context_.Trace->emplace_back(line);
    }
    bool AxfrOverTcp() const { return QType() == Type::AXFR && !context_.ServesUdp; }
    bool Selects(std::uint16_t type) const
    {
        return QType() == Type::ANY || QType() == type || AxfrOverTcp();
    }

    // Records whose names cannot be encoded are left out; the result says
    // whether the record went in.
    bool Append(std::string_view owner, std::uint16_t type, std::string_view data1 = {},
                std::int32_t n1 = 0)
    {
        return codec::AppendRecord(reply_, owner, type, ttl_, data1, {}, n1);
    }

    void AppendSoaRecord()
    {
        const config::TAuthoritySettings& s = *settings_;
        (void)codec::AppendRecord(reply_, context_.QName, Type::SOA, ttl_, s.PrimaryNS,
                                  s.HostmasterMailbox, s.Serial, s.Refresh, s.Retry, s.Expire,
                                  s.Minimum);
    }

    void FindEntry()
    {
        if (QType() == Type::PTR)
            FindReverseEntry();
        else if (net::IsNumericAddress(context_.QName))
            Note("the name is an IPv4 address text: only PTR questions read address keys");
        else if (codec::IsIpv6Address(context_.QName))
            Note("the name is an IPv6 address text: only PTR questions read address keys");
        else
            entry_ = FindZoneEntry(zone_, context_.QName, false, catchAllHit_);
    }

    // PTR questions: names under ".IN-ADDR.ARPA" and ".IP6.ARPA" answer from
    // the address's own key, else "localhost" for the loopback address, else
    // (IPv4 only) the primary name server for this machine's own address.
    void FindReverseEntry()
    {
        const std::string& name = context_.QName;
        std::string_view labels;
        std::string address;
        std::string target;
        if (UnderReverseZone(name, ReverseZoneSuffix, labels)) {
            address = codec::ReverseLabels(labels);
            if (!net::IsNumericAddress(address)) {
                if (Tracing())
                    Note("PTR: \"" + address + "\" is not an IPv4 address");
                return;
            }
            target = ReadZoneEntry(zone_, address);
        } else if (UnderReverseZone(name, Ipv6ReverseZoneSuffix, labels)) {
            const std::string bytes = codec::Ip6ArpaBytes(labels);
            if (bytes.empty()) {
                Note("PTR: the labels before .ip6.arpa are not 32 hexadecimal digits, one a "
                     "label: no IPv6 address");
                return;
            }
            address = codec::Ipv6Text(bytes);
            target = ReadIpv6AddressKey(zone_, bytes);
        } else {
            Note("PTR: the name ends in neither .in-addr.arpa nor .ip6.arpa");
            return;
        }

        if (Tracing())
            Note("PTR: key " + address +
                 (target == config::IniAbsent ? ": not found" : ": found \"" + target + "\""));
        if (target == config::IniAbsent)
            target.clear();
        if (target.starts_with('!')) {
            target = std::string(config::TrimBlanks(std::string_view(target).substr(1)));
            ttl_ = DynamicTTL;
        }
        if (target.empty()) {
            if (address == Loopback || address == Ipv6Loopback) {
                target = LoopbackName;
                Note("PTR: the loopback address answers localhost");
            } else {
                // A failed lookup gives the empty text, which is no match:
                // else the empty address text of ".in-addr.arpa" would match.
                const std::string own = net::ResolveHostAddress(context_.LocalHostName);
                if (!own.empty() && own == address) {
                    target = settings_->PrimaryNS;
                    Note("PTR: this machine's address answers with the primary name server");
                }
            }
        }
        if (!target.empty() && Append(name, Type::PTR, target)) {
            // "@" appends nothing more and keeps the reply authoritative.
            entry_ = "@";
            ttl_ = defaultTtl_;
        }
    }

    // A, AAAA and MX questions follow aliases, writing one CNAME per step; the
    // owner of later records is the last alias target.
    void FollowAliases()
    {
        // Address entries, the common answer, pay this test and nothing more.
        if (!IsAliasEntry(entry_))
            return;
        const auto writeCname = [this](const TAliasStep& step) {
            ttl_ = step.DynamicTtl ? DynamicTTL : defaultTtl_;
            const bool written = Append(step.Name, Type::CNAME, step.Target);
            ttl_ = defaultTtl_;
            if (Tracing())
                Note("alias " + std::string(step.Name) + " -> " + std::string(step.Target) +
                     (written ? ": CNAME, look up " + std::string(step.Target)
                              : ": cannot be written on the wire, ends here"));
            return written;
        };
        (void)FollowAliasChain(zone_, context_.QName, entry_, writeCname);
    }

    // "~" entries answer with the delegation's name servers; the answer is
    // authoritative only for an NS question.
    void Delegate()
    {
        if (entry_.empty() || entry_.front() != '~')
            return;
        if (Tracing())
            Note("delegation to \"" + entry_.substr(1) + "\"" +
                 (QType() == Type::AXFR ? ": no records for a zone transfer"
                  : QType() == Type::NS ? ": NS records"
                                        : ": NS records, AA cleared"));
        if (QType() != Type::AXFR) {
            const std::string_view servers = std::string_view(entry_).substr(1);
            const std::uint32_t count = ItemCount(servers);
            for (std::uint32_t i = 1; i <= count; ++i) {
                const std::string_view server = CommaItem(servers, static_cast<std::uint16_t>(i));
                if (!server.empty())
                    Append(context_.QName, Type::NS, server);
            }
            if (QType() != Type::NS)
                ClearAuthoritative(reply_);
        }
        entry_.clear();
    }

    void OrdinaryAnswer()
    {
        if (entry_.empty())
            return;
        const std::string& name = context_.QName;
        const config::TAuthoritySettings& s = *settings_;
        if (Selects(Type::SOA))
            AppendSoaRecord();
        if (Selects(Type::NS)) {
            if (!catchAllHit_ || name.starts_with("*.")) {
                catchAllHit_ = IsZoneApex(zone_, name);
                if (Tracing())
                    Note(name + (catchAllHit_
                                     ? " is the apex of a zone: every name server"
                                     : " is not a zone apex: the primary name server only"));
            }
            Append(name, Type::NS, s.PrimaryNS);
            if (catchAllHit_) {
                for (std::uint32_t i = 2; i <= s.NSCount; ++i) {
                    const std::string_view server =
                        CommaItem(s.NSList, static_cast<std::uint16_t>(i));
                    if (!server.empty())
                        Append(name, Type::NS, server);
                }
            }
        }
        const std::uint16_t q = QType();
        if (q == Type::ANY || q == Type::A || q == Type::AAAA || q == Type::MX ||
            q == Type::CNAME || AxfrOverTcp())
            AppendEntryRecords(name);
        ttl_ = defaultTtl_;
        if (AxfrOverTcp() && !name.starts_with("*.") && name != "*")
            Append("*." + name, Type::NS, s.PrimaryNS);
        if (AxfrOverTcp())
            AppendSoaRecord();
    }

    // The A, AAAA, MX and CNAME records of an address or alias entry.
    void AppendEntryRecords(const std::string& name)
    {
        const TSplitEntry split = SplitZoneEntry(entry_, ttl_);
        if (!split.Addresses.empty()) {
            if (Tracing())
                NoteItemsWithoutRecord(split.Addresses);
            if (Selects(Type::A))
                AppendAddresses(name, split.Addresses, Type::A);
            if (Selects(Type::AAAA))
                AppendAddresses(name, split.Addresses, Type::AAAA);
        }
        if (Selects(Type::MX) && !split.MailExchangers.empty()) {
            const std::uint32_t count = ItemCount(split.MailExchangers);
            for (std::uint32_t g = 1; g <= count; ++g) {
                const std::string_view exchange =
                    CommaItem(split.MailExchangers, static_cast<std::uint16_t>(g));
                if (!exchange.empty())
                    Append(name, Type::MX, exchange, static_cast<std::int32_t>(10 * g));
            }
        }
        if (Selects(Type::CNAME) && !split.Alias.empty())
            Append(name, Type::CNAME, split.Alias);
    }

    // The A or AAAA records of an address list: its dotted quads or its IPv6
    // addresses, each family rotated on its own by the request count's low
    // 16 bits: record g of n is the family's item ((g + counter) mod n) + 1,
    // so item ((1 + counter) mod n) + 1 comes first and the rest follow in
    // turn. A transfer lists them as written. Items of neither family give
    // no record and take no place. One walk over the list reads each item
    // once; short lists, the common ones, are held without allocation.
    void AppendAddresses(const std::string& name, std::string_view list, std::uint16_t type)
    {
        constexpr std::size_t HeldInPlace = 8;
        std::array<std::string_view, HeldInPlace> held;
        std::vector<std::string_view> more;
        std::size_t count = 0;
        ForEachItem(list, [&](std::string_view item) {
            if (!GivesRecordOf(type, item))
                return;
            if (count < HeldInPlace)
                held[count] = item;
            else
                more.push_back(item);
            ++count;
        });
        if (count == 0) {
            if (Tracing() && QType() == type)
                Note(type == Type::A ? "no IPv4 address in the list: no A records"
                                     : "no IPv6 address in the list: no AAAA records");
            return;
        }
        const auto counter = static_cast<std::uint16_t>(context_.RequestCount & 0xFFFF);
        const std::size_t first = QType() == Type::AXFR ? 0 : (1u + counter) % count;
        for (std::size_t g = 0; g < count; ++g) {
            const std::size_t index = (first + g) % count;
            (void)Append(name, type, index < HeldInPlace ? held[index] : more[index - HeldInPlace]);
        }
    }

    // For --explain: the items of an address list that give no record.
    void NoteItemsWithoutRecord(std::string_view list)
    {
        ForEachItem(list, [&](std::string_view item) {
            if (!item.empty() && !codec::IsDottedQuad(item) && !codec::IsIpv6Address(item))
                Note("address item \"" + std::string(item) +
                     "\" is neither four numbers 0-255 nor an IPv6 address: no record");
        });
    }

    TRequestContext& context_;
    std::string& reply_;
    const std::shared_ptr<const config::TAuthoritySettings> settings_;
    const TZoneSource zone_;
    const std::int32_t defaultTtl_;
    std::int32_t ttl_;
    bool catchAllHit_ = false;
    std::string entry_;
};

} // namespace

void ClearAuthoritative(std::string& message)
{
    if (message.size() > codec::FlagsOffset)
        message[codec::FlagsOffset] = static_cast<char>(codec::ByteAt(message, codec::FlagsOffset) &
                                                        static_cast<std::uint8_t>(~codec::FlagAA));
}

void BuildAnswer(TRequestContext& context)
{
    AnswerRun(context).Build();
}

} // namespace velmora::query
