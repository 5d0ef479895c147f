// Relays a query for a forwarded name ("^" entry) to upstream servers over UDP
// and takes the first valid reply as its own.
#pragma once

#include "query/RequestContext.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::query {

// Default upstream port, and how long one upstream server is waited for: at
// most ForwardPolls waits of ForwardPollMilliseconds each.
constexpr std::uint16_t DefaultUpstreamPort = 53;
constexpr int ForwardPolls = 100;
constexpr int ForwardPollMilliseconds = 100;

// One upstream server of a "^" entry.
struct TUpstream
{
    std::string_view Address;
    std::uint16_t Port = DefaultUpstreamPort;
};

// "address" or "address:port" (an item of the list, trimmed); a port of 0 or
// one that is not a number means the default port. The address points into
// `item`.
[[nodiscard]] TUpstream ParseUpstream(std::string_view item);

// Replaces the reply with a validated upstream reply, or empties it; empties
// `currentEntry`. Over TCP the reply is always empty. Waits for upstream
// servers only while the context's Running holds. A traced context sends
// nothing: it only names the servers it would ask.
void ForwardQuery(TRequestContext& context, std::string& currentEntry);

} // namespace velmora::query
