#include "query/ProxyForwarding.h"

#include "codec/DnsMessage.h"
#include "config/TextRoutines.h"

#include <algorithm>
#include <chrono>

namespace velmora::query {

namespace {

using Clock = std::chrono::steady_clock;

// One upstream server's time over TCP, the same as over UDP.
constexpr std::chrono::milliseconds UpstreamLimit{ForwardPolls * ForwardPollMilliseconds};
constexpr std::size_t TcpLengthPrefix = 2;
constexpr std::size_t MaxTcpMessage = 0xFFFF;

bool Running(const TRequestContext& context)
{
    return context.Running == nullptr || context.Running->load(std::memory_order_acquire);
}

// Whether `reply` answers the request: the same ID, name and type.
bool AnswersRequest(const TRequestContext& context, std::string_view reply)
{
    const codec::TParsedQuery answer = codec::ParseQuery(reply);
    return answer.Id == context.QueryID && config::TrimBlanks(answer.Name) == context.QName &&
           answer.QType == context.QType;
}

// Whether a datagram from `sender` comes from the upstream asked. An IPv4
// item is compared as written, so a short form such as 127.1 never matches;
// an IPv6 address is compared in canonical form, since it has many spellings.
bool FromUpstream(const TUpstream& upstream, const net::TPeerAddress& target,
                  const net::TPeerAddress& sender)
{
    if (net::PeerAddressPort(sender) != upstream.Port)
        return false;
    const std::string source = net::PeerAddressText(sender);
    return upstream.Ipv6 ? source == net::PeerAddressText(target) : source == upstream.Address;
}

// Sends the request to one upstream server and takes its reply into the
// context's Message when the reply comes from that server's address and port
// and answers the same ID, name and type. The Message stays empty otherwise.
void AskOverUdp(TRequestContext& context, const TUpstream& upstream,
                const net::TPeerAddress& target)
{
    int& socket = context.ProxySocket;
    net::OpenClientDatagramSocket(socket, target);
    if (!net::IsSocket(socket))
        return;
    std::size_t count = context.RequestCopy.size();
    net::SendDatagramTo(socket, context.RequestCopy.data(), count, target);

    // Each wait ends early when the reply arrives; Running is checked before
    // each one, so a pause or stop ends the wait within one step.
    bool readable = false;
    for (int poll = 0; poll < ForwardPolls && !readable && Running(context); ++poll)
        readable = net::WaitReadable(socket, ForwardPollMilliseconds);

    if (readable && Running(context)) {
        std::string& reply = context.Message;
        reply.resize(net::MaxDatagramSize());
        std::size_t received = reply.size();
        net::TPeerAddress sender;
        net::ReceiveDatagramFrom(socket, reply.data(), received, sender);
        reply.resize(received);
        if (!FromUpstream(upstream, target, sender) || !AnswersRequest(context, reply))
            reply.clear();
    }
    net::CloseSocket(socket);
}

// Waits until the socket is ready (for reading or writing), in steps of
// ForwardPollMilliseconds as the UDP wait does: Running is checked before
// each step, so a stop ends the wait within one step. False when the
// deadline passes or the service stops first.
bool WaitForUpstream(const TRequestContext& context, int socket, bool forReading,
                     Clock::time_point deadline)
{
    while (Running(context)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        const auto step = static_cast<int>(std::min<decltype(left)>(left, ForwardPollMilliseconds));
        if (net::WaitSocketOrWake(socket, forReading, net::NoSocket, step))
            return Running(context);
    }
    return false;
}

// Sends all of `data` on a connection that has just become writable. False
// when the connection fails, the deadline passes or the service stops.
bool SendWhole(const TRequestContext& context, int socket, std::string_view data,
               Clock::time_point deadline)
{
    std::size_t sent = 0;
    for (;;) {
        std::size_t count = data.size() - sent;
        net::SendData(socket, data.data() + sent, count);
        // The socket was ready for writing: nothing moved means it failed.
        if (count == 0)
            return false;
        sent += count;
        if (sent == data.size())
            return true;
        if (!WaitForUpstream(context, socket, false, deadline))
            return false;
    }
}

// Reads one message behind its two-byte length; empty when the connection
// ends first, the deadline passes or the service stops.
std::string ReceiveFramed(const TRequestContext& context, int socket, Clock::time_point deadline)
{
    std::string data(TcpLengthPrefix, '\0');
    std::size_t have = 0;
    bool prefixRead = false;
    while (have < data.size()) {
        if (!WaitForUpstream(context, socket, true, deadline))
            return {};
        std::size_t count = data.size() - have;
        net::ReceiveData(socket, data.data() + have, count);
        // The socket was ready for reading: nothing read means it closed.
        if (count == 0)
            return {};
        have += count;
        if (have == TcpLengthPrefix && !prefixRead) {
            prefixRead = true;
            data.resize(TcpLengthPrefix + codec::ReadU16(data, 0));
        }
    }
    return data.substr(TcpLengthPrefix);
}

// Asks one upstream server over TCP: connects, sends the request behind its
// length and reads the whole reply, all within UpstreamLimit, and takes the
// reply into the context's Message when it answers the same ID, name and
// type. The connection is the server's own, so there is no source to check.
// The Message stays empty otherwise.
void AskOverTcp(TRequestContext& context, const net::TPeerAddress& target)
{
    const std::string& request = context.RequestCopy;
    if (request.size() > MaxTcpMessage)
        return;
    const Clock::time_point deadline = Clock::now() + UpstreamLimit;
    int& socket = context.ProxySocket;
    net::StartTcpConnection(socket, target);
    std::string reply;
    if (net::IsSocket(socket) && WaitForUpstream(context, socket, false, deadline) &&
        net::ConnectionMade(socket)) {
        std::string framed;
        framed.reserve(TcpLengthPrefix + request.size());
        framed.push_back(static_cast<char>(request.size() >> 8));
        framed.push_back(static_cast<char>(request.size() & 0xFF));
        framed += request;
        if (SendWhole(context, socket, framed, deadline))
            reply = ReceiveFramed(context, socket, deadline);
    }
    net::CloseSocket(socket);
    if (!reply.empty() && Running(context) && AnswersRequest(context, reply))
        context.Message = std::move(reply);
}

// A traced run names the servers it would ask and sends nothing.
void TraceUpstream(TRequestContext& context, std::string_view item, const TUpstream& upstream)
{
    if (UpstreamAddress(upstream).Length == 0)
        context.Trace->push_back("forward: \"" + std::string(item) +
                                 "\" is not an IPv4 or IPv6 address: skipped");
    else
        context.Trace->push_back("forward: would ask " + std::string(upstream.Address) + " port " +
                                 std::to_string(upstream.Port) +
                                 (context.ServesUdp ? "" : " over TCP") +
                                 " and relay its reply (not sent)");
}

} // namespace

TUpstream ParseUpstream(std::string_view item)
{
    TUpstream upstream;
    // The port part, after the colon: the address comes before it.
    const auto takePort = [&upstream](std::string_view text) {
        upstream.HasPort = true;
        upstream.PortText = text;
        const auto port = static_cast<std::uint16_t>(config::StrToIntZero(text));
        upstream.Port = port == 0 ? DefaultUpstreamPort : port;
    };
    if (!item.empty() && item.front() == '[') {
        upstream.Ipv6 = true;
        const std::size_t close = item.find(']');
        if (close == std::string_view::npos)
            return upstream;
        const std::string_view rest = config::TrimBlanks(item.substr(close + 1));
        if (!rest.empty() && rest.front() != ':')
            return upstream;
        if (!rest.empty())
            takePort(rest.substr(1));
        upstream.Address = config::TrimBlanks(item.substr(1, close - 1));
        return upstream;
    }
    const std::size_t colon = item.find(':');
    if (colon == std::string_view::npos) {
        upstream.Address = item;
    } else if (item.find(':', colon + 1) != std::string_view::npos) {
        upstream.Ipv6 = true;
        upstream.Address = item;
    } else {
        upstream.Address = config::TrimBlanks(item.substr(0, colon));
        takePort(item.substr(colon + 1));
    }
    return upstream;
}

net::TPeerAddress UpstreamAddress(const TUpstream& upstream)
{
    if (upstream.Address.empty())
        return {};
    return net::NumericPeerAddress(upstream.Address, upstream.Port, upstream.Ipv6);
}

void ForwardQuery(TRequestContext& context, std::string& currentEntry)
{
    context.Message.clear();
    if (!currentEntry.empty()) {
        const std::string_view servers = std::string_view(currentEntry).substr(1);
        const std::uint32_t count = config::CommaCount(servers);
        for (std::uint32_t i = 1; i <= count && i <= 0xFFFF && context.Message.empty(); ++i) {
            const std::string_view item = config::CommaItem(servers, static_cast<std::uint16_t>(i));
            const TUpstream upstream = ParseUpstream(item);
            if (context.Trace) {
                TraceUpstream(context, item, upstream);
                continue;
            }
            const net::TPeerAddress target = UpstreamAddress(upstream);
            if (target.Length == 0)
                continue;
            // The question goes on the way it came: a client that asked over
            // TCP, often after a reply cut to 512 bytes, gets the whole reply.
            if (context.ServesUdp)
                AskOverUdp(context, upstream, target);
            else
                AskOverTcp(context, target);
        }
    }
    currentEntry.clear();
}

} // namespace velmora::query
