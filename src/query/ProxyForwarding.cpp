#include "query/ProxyForwarding.h"

#include "codec/DnsMessage.h"
#include "config/TextRoutines.h"
#include "net/SocketLayer.h"

namespace velmora::query {

namespace {

bool Running(const TRequestContext& context)
{
    return context.Running == nullptr || context.Running->load(std::memory_order_acquire);
}

// Sends the request to one upstream server and takes its reply into the
// context's Message when the reply comes from that server's address and port
// and answers the same ID, name and type. The Message stays empty otherwise.
void AskUpstream(TRequestContext& context, const TUpstream& upstream)
{
    int& socket = context.ProxySocket;
    net::OpenUdpSocket(socket, false, {}, 0, false, false);
    if (!net::IsSocket(socket))
        return;
    std::size_t count = context.RequestCopy.size();
    net::SendDatagram(socket, context.RequestCopy.data(), count, upstream.Port, upstream.Address);

    // Each wait ends early when the reply arrives; Running is checked before
    // each one, so a pause or stop ends the wait within one step.
    bool readable = false;
    for (int poll = 0; poll < ForwardPolls && !readable && Running(context); ++poll)
        readable = net::WaitReadable(socket, ForwardPollMilliseconds);

    if (readable && Running(context)) {
        std::string& reply = context.Message;
        reply.resize(net::MaxDatagramSize());
        std::size_t received = reply.size();
        std::uint16_t sourcePort = 0;
        std::string sourceAddress;
        net::ReceiveDatagram(socket, reply.data(), received, sourcePort, sourceAddress);
        reply.resize(received);
        const codec::TParsedQuery answer = codec::ParseQuery(reply);
        const bool valid = sourceAddress == upstream.Address && sourcePort == upstream.Port &&
                           answer.Id == context.QueryID &&
                           config::TrimBlanks(answer.Name) == context.QName &&
                           answer.QType == context.QType;
        if (!valid)
            reply.clear();
    }
    net::CloseSocket(socket);
}

// A traced run names the servers it would ask and sends nothing.
void TraceUpstream(TRequestContext& context, std::string_view item, const TUpstream& upstream)
{
    if (upstream.Address.empty() || !net::IsNumericAddress(upstream.Address))
        context.Trace->push_back("forward: \"" + std::string(item) +
                                 "\" is not an IPv4 address: skipped");
    else
        context.Trace->push_back("forward: would ask " + std::string(upstream.Address) + " port " +
                                 std::to_string(upstream.Port) + " and relay its reply (not sent)");
}

} // namespace

TUpstream ParseUpstream(std::string_view item)
{
    const std::size_t colon = item.find(':');
    if (colon == std::string_view::npos)
        return {item, DefaultUpstreamPort};
    auto port = static_cast<std::uint16_t>(config::StrToIntZero(item.substr(colon + 1)));
    return {config::TrimBlanks(item.substr(0, colon)), port == 0 ? DefaultUpstreamPort : port};
}

void ForwardQuery(TRequestContext& context, std::string& currentEntry)
{
    context.Message.clear();
    // Forwarding is done for UDP requests only.
    if (!context.ServesUdp && context.Trace)
        context.Trace->push_back("forward: over TCP a forwarded name gets no reply");
    if (context.ServesUdp && !currentEntry.empty()) {
        const std::string_view servers = std::string_view(currentEntry).substr(1);
        const std::uint32_t count = config::CommaCount(servers);
        for (std::uint32_t i = 1; i <= count && i <= 0xFFFF && context.Message.empty(); ++i) {
            const std::string_view item = config::CommaItem(servers, static_cast<std::uint16_t>(i));
            const TUpstream upstream = ParseUpstream(item);
            if (context.Trace)
                TraceUpstream(context, item, upstream);
            else if (!upstream.Address.empty() && net::IsNumericAddress(upstream.Address))
                AskUpstream(context, upstream);
        }
    }
    currentEntry.clear();
}

} // namespace velmora::query
