// The state of one request, shared by the request pipeline, the answer
// builder, forwarding and the worker that serves the request. Owned by that
// worker and never seen by another thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::platform {
class TProfileFile;
}
namespace velmora::config {
struct TAuthoritySettings;
}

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
    // The client's address as text: dotted IPv4, or IPv6 (with "%" and the
    // interface for a link-local one), as the reply is sent back to it.
    std::string ClientAddress;
    std::uint16_t ClientPort = 0;

    // What the engine reads besides the request, fixed for the whole request
    // and filled in by whoever runs the engine (the worker, a test, a tool).
    // The engine reads no other process-wide state.
    //
    // The INI file as it stood when the request came in; every key of the
    // request is read from it. Null reads as a file without keys.
    std::shared_ptr<const platform::TProfileFile> Ini;
    // Name servers, mailbox and SOA numbers. Null reads as empty settings.
    std::shared_ptr<const config::TAuthoritySettings> Authority;
    // Requests taken so far, this one included; its low 16 bits rotate
    // address lists (round robin).
    std::uint32_t RequestCount = 0;
    // This machine's host name: a PTR question for its address answers with
    // the primary name server. A view: whoever fills the context keeps the
    // text alive while the request runs (the service's copy lives as long as
    // the process).
    std::string_view LocalHostName;
    // Whether the service still runs: forwarding stops waiting for upstream
    // servers once it does not. Null: it runs.
    const std::atomic<bool>* Running = nullptr;
    // When set, the lookup and the answer builder describe each step they
    // take here, one line each, and forwarding names its targets without
    // sending anything. Null on the query path.
    std::vector<std::string>* Trace = nullptr;
};

// Largest UDP reply, and the size of the UDP request buffer.
constexpr std::size_t MaxUdpMessage = 512;

// Fills Ini and Authority from the INI store: the file as it stands now (one
// stat) and the authority settings of the last load. Any thread.
void UseCurrentConfiguration(TRequestContext& context);

} // namespace velmora::query
