// Any INI file content, then a fixed set of questions over TCP (forwarded
// names send nothing over TCP, so no traffic leaves the process): every key
// read and every reply has a defined, well-formed result.
#include "FuzzSupport.h"
#include "codec/MDNSU.h"
#include "config/MIniU.h"
#include "net/ServiceState.h"
#include "query/AnswerBuilder.h"
#include "query/RequestPipeline.h"

#include <cstdlib>
#include <string>

namespace {

// A query for `name` of `type`, written by hand.
std::string Query(std::string_view name, std::uint16_t type)
{
    std::string q("\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12);
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t dot = name.find('.', start);
        if (dot == std::string_view::npos)
            dot = name.size();
        q.push_back(static_cast<char>(dot - start));
        q.append(name.substr(start, dot - start));
        start = dot + 1;
    }
    q.push_back('\0');
    q.push_back(static_cast<char>(type >> 8));
    q.push_back(static_cast<char>(type & 0xFF));
    q.append("\x00\x01", 2);
    return q;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace velmora;
    net::ServiceState().Running = true;
    const std::string text =
        "[Private Domain Authoruty]\n" + std::string(reinterpret_cast<const char*>(data), size);
    fuzz::UseZone(text);

    (void)config::IniReadKey("Private Domain Authoruty", "a");
    static const std::string Questions[] = {Query("a", 1),
                                            Query("a.b", 15),
                                            Query("x.a.b", 255),
                                            Query("a", 252),
                                            Query("b.a", 2),
                                            Query("a", 5),
                                            Query("a", 6),
                                            Query("*", 1),
                                            Query("1.0.0.127.in-addr.arpa", 12),
                                            Query("2.0.0.127.in-addr.arpa", 12),
                                            Query("q.w.e.r.t.y", 1)};
    for (const std::string& question : Questions) {
        query::TRequestContext context;
        context.Message = question;
        context.ServesUdp = false;
        query::PrepareReply(context);
        if (context.QType != 0)
            query::BuildAnswer(context);
        if (!context.Message.empty() && !fuzz::IsWellFormed(context.Message))
            fuzz::Fail(question, context.Message);
    }
    return 0;
}
