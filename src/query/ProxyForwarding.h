// Relays a query for a forwarded name ("^" entry) to upstream servers, over
// UDP for a question asked over UDP and over TCP for one asked over TCP, and
// takes the first valid reply as its own.
#pragma once

#include "net/SocketLayer.h"
#include "query/RequestContext.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::query {

// Default upstream port, and how long one upstream server is waited for: at
// most ForwardPolls waits of ForwardPollMilliseconds each (over TCP, the
// connection, the request and the whole reply within that time).
constexpr std::uint16_t DefaultUpstreamPort = 53;
constexpr int ForwardPolls = 100;
constexpr int ForwardPollMilliseconds = 100;

// One upstream server of a "^" entry.
struct TUpstream
{
    std::string_view Address;
    std::uint16_t Port = DefaultUpstreamPort;
    // Written in brackets, or with more than one colon: an IPv6 address.
    bool Ipv6 = false;
    // Whether the item names a port, and its text as written (after the
    // colon, not trimmed).
    bool HasPort = false;
    std::string_view PortText;
};

// "a.b.c.d", "a.b.c.d:port", "[ipv6]", "[ipv6]:port", or an IPv6 address
// without brackets and port (an item with more than one colon), each an item
// of the list, trimmed. A port of 0 or one that is not a number means the
// default port. A bracket that is not closed, or text after it that is not
// ":port", leaves the address empty. The views point into `item`.
[[nodiscard]] TUpstream ParseUpstream(std::string_view item);

// Where forwarding sends for the upstream: its address read as IPv4 (as
// net::IsNumericAddress reads it) or as IPv6, and its port. Length 0 when the
// address is empty or not numeric: such an item is skipped, as no name is
// looked up.
[[nodiscard]] net::TPeerAddress UpstreamAddress(const TUpstream& upstream);

// Replaces the reply with a validated upstream reply, or empties it; empties
// `currentEntry`. Waits for upstream servers only while the context's
// Running holds. A traced context sends nothing: it only names the servers
// it would ask.
void ForwardQuery(TRequestContext& context, std::string& currentEntry);

} // namespace velmora::query
