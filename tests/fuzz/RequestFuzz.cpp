// Any request bytes, over UDP and TCP, against a zone with aliases, cycles,
// wildcards, delegations, IPv4 and IPv6 items and odd names: the reply is empty or well formed,
// and a UDP reply is at most 512 bytes.
#include "FuzzSupport.h"
#include "codec/DnsMessage.h"
#include "query/AnswerBuilder.h"
#include "query/RequestPipeline.h"

#include <cstdlib>
#include <string>

namespace {

// A label of 70 bytes cannot be written on the wire; the zone has one.
const std::string Zone =
    "[Common Domain Authority]\r\n"
    "NS=ns1.example.com,ns2.example.com,\r\n"
    "SOANumbers=2024010101,3600,600,86400,300\r\n"
    "Hostmaster=admin@example.com\r\n"
    "[Private Domain Authoruty]\r\n"
    "example.com=10.0.0.1,10.0.0.2,,10.0.0.3@mx1.example.com,,mx2.example.com\r\n"
    "www.example.com=example.com\r\n"
    "a.example.com=b.example.com\r\n"
    "b.example.com=a.example.com\r\n"
    "self.example.com=self.example.com\r\n"
    "dot.example.com=web.example.com.\r\n"
    "dots.example.com=..a..b..\r\n"
    "*.wild.example.com=!10.1.1.1@\r\n"
    "sub.example.com=~ns.other.com,,ns2.other.com\r\n"
    "empty.example.com=\r\n"
    "127.0.0.2=!host.example.com\r\n"
    "dual.example.com=10.0.0.4,fd00::1,300.1.2.3,fe80::1%eth0,,FD00:0::2@\r\n"
    "fd00:0::1=!host.example.com\r\n"
    "*=mail.example.com@\r\n"
    "long.example.com=" +
    std::string(70, 'x') + ".com\r\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace velmora;
    static const bool ready = [] {
        fuzz::UseZone(Zone);
        return true;
    }();
    (void)ready;

    for (const bool udp : {true, false}) {
        query::TRequestContext context;
        context.Message.assign(reinterpret_cast<const char*>(data), size);
        context.ServesUdp = udp;
        query::UseCurrentConfiguration(context);
        query::PrepareReply(context);
        if (context.QType != 0)
            query::BuildAnswer(context);
        const std::string& reply = context.Message;
        if (reply.empty())
            continue;
        if (udp && reply.size() > query::MaxUdpMessage)
            std::abort();
        const bool cut = (codec::ByteAt(reply, codec::FlagsOffset) & codec::FlagTC) != 0;
        if (!cut && !fuzz::IsWellFormed(reply))
            fuzz::Fail(context.RequestCopy, reply);
    }
    return 0;
}
