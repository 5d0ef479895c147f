#include "query/AnswerBuilder.h"

#include "codec/DnsMessage.h"
#include "config/AuthoritySettings.h"
#include "config/IniStore.h"
#include "config/TextRoutines.h"
#include "net/SocketLayer.h"
#include "query/ProxyForwarding.h"
#include "query/RequestPipeline.h"
#include "query/ZoneLookup.h"

#include <algorithm>
#include <cctype>

namespace velmora::query {

namespace {

namespace Type = codec::RecordType;
using config::CommaCount;
using config::CommaItem;

constexpr std::string_view ReverseZoneSuffix = ".IN-ADDR.ARPA";
constexpr std::string_view Loopback = "127.0.0.1";
constexpr std::string_view LoopbackName = "localhost";
// Lists in an INI value are far shorter than this; it keeps item numbers in
// their 16-bit range whatever the value holds.
constexpr std::uint32_t MaxListItems = 0xFFFF;

std::uint32_t ItemCount(std::string_view list)
{
    return std::min(CommaCount(list), MaxListItems);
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
            if (QType() == Type::A || QType() == Type::MX)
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
        else if (!net::IsNumericAddress(context_.QName))
            entry_ = FindZoneEntry(zone_, context_.QName, false, catchAllHit_);
        else
            Note("the name is an IPv4 address text: only PTR questions read address keys");
    }

    // PTR questions: names under ".IN-ADDR.ARPA" answer from the address's
    // own key, else "localhost" for the loopback address, else the primary
    // name server for this machine's own address.
    void FindReverseEntry()
    {
        const std::string& name = context_.QName;
        std::string upper(name);
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        const std::size_t at = upper.find(ReverseZoneSuffix);
        if (at == std::string::npos || at + ReverseZoneSuffix.size() != name.size()) {
            Note("PTR: the name does not end in .in-addr.arpa");
            return;
        }
        const std::string address =
            codec::ReverseLabels(config::TrimBlanks(std::string_view(name).substr(0, at)));
        if (!net::IsNumericAddress(address)) {
            if (Tracing())
                Note("PTR: \"" + address + "\" is not an IPv4 address");
            return;
        }

        std::string target = ReadZoneEntry(zone_, address);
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
            if (address == Loopback) {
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

    // A and MX questions follow aliases, writing one CNAME per step; the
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
        if (q == Type::ANY || q == Type::A || q == Type::MX || q == Type::CNAME || AxfrOverTcp())
            AppendEntryRecords(name);
        ttl_ = defaultTtl_;
        if (AxfrOverTcp() && !name.starts_with("*.") && name != "*")
            Append("*." + name, Type::NS, s.PrimaryNS);
        if (AxfrOverTcp())
            AppendSoaRecord();
    }

    // The A, MX and CNAME records of an address or alias entry.
    void AppendEntryRecords(const std::string& name)
    {
        const TSplitEntry split = SplitZoneEntry(entry_, ttl_);
        if (Selects(Type::A) && !split.Addresses.empty()) {
            const std::uint32_t count = ItemCount(split.Addresses);
            const auto counter = static_cast<std::uint16_t>(context_.RequestCount & 0xFFFF);
            for (std::uint32_t g = 1; g <= count; ++g) {
                const auto position = static_cast<std::uint16_t>(g);
                const std::string_view address =
                    QType() == Type::AXFR
                        ? CommaItem(split.Addresses, position)
                        : RoundRobinItem(split.Addresses, position,
                                         static_cast<std::uint16_t>(count), counter);
                if (!address.empty())
                    Append(name, Type::A, address);
            }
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

std::string_view RoundRobinItem(std::string_view list, std::uint16_t position, std::uint16_t count,
                                std::uint16_t counter)
{
    if (position == 0 || count < position)
        return {};
    const std::uint32_t index = (std::uint32_t{position} + counter) % count + 1;
    return CommaItem(list, static_cast<std::uint16_t>(index));
}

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
