// Relays a query for a forwarded name ("^" entry) to upstream servers over UDP
// and takes the first valid reply as its own.
#pragma once

#include "query/RequestContext.h"

#include <string>

namespace velmora::query {

// Default upstream port, and how long one upstream server is waited for: at
// most ForwardPolls waits of ForwardPollMilliseconds each.
constexpr std::uint16_t DefaultUpstreamPort = 53;
constexpr int ForwardPolls = 100;
constexpr int ForwardPollMilliseconds = 100;

// Replaces the reply with a validated upstream reply, or empties it; empties
// `currentEntry`. Over TCP the reply is always empty.
void ForwardQuery(TRequestContext& context, std::string& currentEntry);

} // namespace velmora::query
