/*
 * Runs the real request pipeline on an INI text for one question and records what it did. Explain
 * builds a query from a header and the encoded question and fills a request context. The context's
 * Trace points at the result's step list, so PrepareReply and BuildAnswer append their own steps
 * between the opening line and any closing line added here. PrepareReply must run first because
 * BuildAnswer may be called only when it leaves a non-zero QType. FormatExplanation prints the
 * steps and then the reply text.
 */
#include "query/Explain.h"

#include "codec/DnsMessage.h"
#include "codec/MessageText.h"
#include "config/AuthoritySettings.h"
#include "platform/ProfileFile.h"
#include "query/AnswerBuilder.h"
#include "query/RequestContext.h"
#include "query/RequestPipeline.h"

namespace velmora::query {

TExplanation Explain(std::string_view iniText, std::string_view name, std::uint16_t type,
                     const TExplainOptions& options)
{
    TExplanation result;
    // The context's ServesUdp below is set from this flag, so an AXFR question is walked as a TCP
    // request even when options.Tcp is false.
    const bool tcp = options.Tcp || type == codec::RecordType::AXFR;
    result.Steps.push_back("question " + std::string(name) + " " + codec::QuestionTypeName(type) +
                           " over " + (tcp ? "TCP" : "UDP") + ", request count " +
                           std::to_string(options.RequestCount));

    const std::string question = codec::EncodeQuestion(name, type);
    // An empty encoding means the name cannot be put into a question at all, so the walk stops
    // before any engine step and leaves Reply empty.
    if (question.empty()) {
        result.Steps.push_back("the name cannot be written in a question (a label over 63 "
                               "bytes, or over 255 bytes in all)");
        return result;
    }
    TRequestContext context;
    context.Message =
        codec::BuildHeader(ExplainQueryId, false, false, false, true, false, 0, 0, 1, 0, 0, 0) +
        question;
    context.ServesUdp = !tcp;
    context.Ini = std::make_shared<const platform::TProfileFile>(iniText);
    context.Authority = config::ReadAuthoritySettings(context.Ini.get());
    context.RequestCount = options.RequestCount;
    context.LocalHostName = options.LocalHostName;
    // The context is local to this call, so the pointer into result.Steps never outlives the
    // vector it points at.
    context.Trace = &result.Steps;

    PrepareReply(context);
    // BuildAnswer must not be called with QType 0, so the walk ends here with no reply.
    if (context.QType == 0) {
        result.Steps.push_back("no usable question name: the server sends no reply");
        return result;
    }
    BuildAnswer(context);
    // BuildAnswer leaves the message empty when the server would stay silent; the empty Reply is
    // what FormatExplanation prints as ";; no reply".
    if (context.Message.empty())
        result.Steps.push_back("the server sends no reply");
    result.Reply = std::move(context.Message);
    return result;
}

std::string FormatExplanation(const TExplanation& explanation)
{
    std::string out;
    for (const std::string& step : explanation.Steps)
        out += step + "\n";
    out += "\n";
    if (explanation.Reply.empty())
        out += ";; no reply\n";
    else
        out += codec::FormatReply(explanation.Reply);
    return out;
}

} // namespace velmora::query
