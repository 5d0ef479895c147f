// The explain walk: runs the real engine on an INI text for one question,
// with a trace, and gives each step it took (the keys of the fit order, the
// aliases, delegation, forwarding) and the reply it built, which is the reply
// the server would send. Reads no file and no process state; forwarded names
// are only named, never asked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::query {

// The ID of the question the walk asks.
constexpr std::uint16_t ExplainQueryId = 0x5645;

struct TExplainOptions
{
    // Asked over TCP (AXFR always is, as dig asks it).
    bool Tcp = false;
    // The server's request count for this question: round robin rotates the
    // address lists by it. A freshly started server answers its first
    // request with 1.
    std::uint32_t RequestCount = 1;
    // The host name whose address a PTR question answers with the primary
    // name server.
    std::string LocalHostName;
};

struct TExplanation
{
    std::vector<std::string> Steps;
    // The reply's bytes; empty when the server sends no reply.
    std::string Reply;
};

[[nodiscard]] TExplanation Explain(std::string_view iniText, std::string_view name,
                                   std::uint16_t type, const TExplainOptions& options);

// The steps, one a line, then the reply as codec::FormatReply writes it (or a
// line saying that there is none).
[[nodiscard]] std::string FormatExplanation(const TExplanation& explanation);

} // namespace velmora::query
