// The request pipeline: turns the bytes of one request into the start of its
// reply, or into no reply at all.
#pragma once

#include "query/RequestContext.h"

namespace velmora::query {

// Saves the request, parses its question and starts the reply (header and
// echoed question). Requests without a usable question (too short, cut short,
// an empty or unencodable name, type 0) and requests that are themselves
// responses end with QType 0 and an empty Message. Never fails.
void PrepareReply(TRequestContext& context);

// Cuts a UDP reply longer than 512 bytes to 512 and sets TC; the header counts
// stay as they were. TCP replies are left whole.
void ApplyUdpSizeLimit(TRequestContext& context);

} // namespace velmora::query
