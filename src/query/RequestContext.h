// The state of one request, shared by the request pipeline, the answer
// builder, forwarding and the worker that serves the request. Owned by that
// worker and never seen by another thread.
#pragma once

#include <cstdint>
#include <string>

namespace velmora::query {

struct TRequestContext
{
    std::uint16_t QueryID = 0;
    // Question name, trimmed; never empty while QType is not 0.
    std::string QName;
    // Question type; 0 means that the request gets no reply.
    std::uint16_t QType = 0;
    // On intake the request (over TCP without its length prefix); then the
    // reply under construction; at the end the reply to send, or empty for no
    // reply.
    std::string Message;
    // The request exactly as received, for relaying upstream.
    std::string RequestCopy;
    bool ServesUdp = false;
    // Socket towards upstream servers; -1 when none.
    int ProxySocket = -1;
    std::string ClientAddress;
    std::uint16_t ClientPort = 0;
};

// Largest UDP reply, and the size of the UDP request buffer.
constexpr std::size_t MaxUdpMessage = 512;

} // namespace velmora::query
