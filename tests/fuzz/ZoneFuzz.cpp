// Any INI file content, then a fixed set of questions over TCP: every key
// read and every reply has a defined, well-formed result. The questions run
// traced, as --explain runs them: forwarding then names its upstream servers
// and sends nothing, so no traffic leaves the process whatever the file says.
#include "FuzzSupport.h"
#include "config/IniStore.h"
#include "query/AnswerBuilder.h"
#include "query/RequestPipeline.h"
#include "support/common/DnsTestClient.h"

#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace velmora;
    const std::string text =
        "[Private Domain Authoruty]\n" + std::string(reinterpret_cast<const char*>(data), size);
    fuzz::UseZone(text);

    (void)config::IniReadKey("Private Domain Authoruty", "a");
    static const std::string Questions[] = {test::EncodeQuery(0x1234, "a", 1),
                                            test::EncodeQuery(0x1234, "a.b", 15),
                                            test::EncodeQuery(0x1234, "x.a.b", 255),
                                            test::EncodeQuery(0x1234, "a", 252),
                                            test::EncodeQuery(0x1234, "b.a", 2),
                                            test::EncodeQuery(0x1234, "a", 5),
                                            test::EncodeQuery(0x1234, "a", 6),
                                            test::EncodeQuery(0x1234, "*", 1),
                                            test::EncodeQuery(0x1234, "1.0.0.127.in-addr.arpa", 12),
                                            test::EncodeQuery(0x1234, "2.0.0.127.in-addr.arpa", 12),
                                            test::EncodeQuery(0x1234, "q.w.e.r.t.y", 1)};
    for (const std::string& question : Questions) {
        std::vector<std::string> steps;
        query::TRequestContext context;
        context.Message = question;
        context.ServesUdp = false;
        context.Trace = &steps;
        query::UseCurrentConfiguration(context);
        query::PrepareReply(context);
        if (context.QType != 0)
            query::BuildAnswer(context);
        if (!context.Message.empty() && !fuzz::IsWellFormed(context.Message))
            fuzz::Fail(question, context.Message);
    }
    return 0;
}
