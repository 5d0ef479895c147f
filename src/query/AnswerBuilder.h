// The answer builder: appends the records that answer the question, relays
// forwarded names upstream, clears AA where the server answers without
// authority, and applies the UDP size limit last.
#pragma once

#include "query/RequestContext.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::query {

// Clears the AA bit of the reply's header.
void ClearAuthoritative(std::string& message);

// Finishes the reply started by PrepareReply. Called only when QType is not 0.
void BuildAnswer(TRequestContext& context);

} // namespace velmora::query
