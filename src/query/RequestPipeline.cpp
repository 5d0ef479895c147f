#include "query/RequestPipeline.h"

#include "codec/DnsMessage.h"
#include "config/AuthoritySettings.h"
#include "config/IniStore.h"
#include "config/TextRoutines.h"

namespace velmora::query {

namespace {

constexpr std::uint8_t FormatError = 1;

// A question worth answering: a name that, with its empty labels dropped, is
// neither the root nor too long to encode.
bool IsUsableName(std::string_view name)
{
    return name.find_first_not_of('.') != std::string_view::npos && codec::IsEncodableName(name);
}

} // namespace

void PrepareReply(TRequestContext& context)
{
    context.RequestCopy = context.Message;
    codec::TParsedQuery query = codec::ParseQuery(context.Message);
    context.QueryID = query.Id;
    context.QName = std::string(config::TrimBlanks(query.Name));
    context.QType = query.QType;

    // Not a query? Drop it: answering responses lets two servers answer each
    // other for ever.
    const bool isResponse =
        context.Message.size() >= codec::HeaderSize &&
        (codec::ByteAt(context.Message, codec::FlagsOffset) & codec::FlagQR) != 0;
    if (isResponse || !IsUsableName(context.QName))
        context.QType = 0;
    if (context.QType == 0) {
        context.Message.clear();
        return;
    }

    const std::uint8_t responseCode =
        (context.QType == codec::RecordType::AXFR && context.ServesUdp) ? FormatError : 0;
    context.Message =
        codec::StartReply(context.QueryID, context.QName, context.QType, responseCode);
}

void UseCurrentConfiguration(TRequestContext& context)
{
    context.Ini = config::IniSnapshot();
    context.Authority = config::CurrentAuthoritySettings();
}

void ApplyUdpSizeLimit(TRequestContext& context)
{
    std::string& message = context.Message;
    if (!context.ServesUdp || message.size() <= MaxUdpMessage)
        return;
    if (context.Trace)
        context.Trace->push_back("the reply has " + std::to_string(message.size()) +
                                 " bytes: over UDP it is cut to 512 and flagged TC");
    message[codec::FlagsOffset] =
        static_cast<char>(codec::ByteAt(message, codec::FlagsOffset) | codec::FlagTC);
    message.resize(MaxUdpMessage);
}

} // namespace velmora::query
