// The request pipeline from request bytes to whole reply bytes: which requests
// get no reply, what of the request the reply keeps, and the UDP size limit.
// Each case runs PrepareReply and, for a request to be answered, BuildAnswer,
// against a small zone held in memory.
#include "query/RequestPipeline.h"

#include "config/AuthoritySettings.h"
#include "platform/ProfileFile.h"
#include "query/AnswerBuilder.h"
#include "query/RequestContext.h"
#include "support/common/Notation.h"
#include "support/common/Printers.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace velmora::query {
namespace {

using test::CaseName;
using test::Hex;
using test::PrintTo;
using test::Wire;

std::string Repeat(std::string_view notation, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text.append(notation).append(" ");
    return text;
}

std::string AddressList(int count)
{
    std::string list;
    for (int i = 0; i < count; ++i)
        list += i == 0 ? "10.0.0.1" : ",10.0.0.1";
    return list + "@";
}

std::string PipelineIni()
{
    std::string ini = "[Common Domain Authority]\n"
                      "NS=ns1.example.com,ns2.example.com\n"
                      "SOANumbers=2024010101,3600,600,86400,300\n"
                      "Hostmaster=admin@example.com\n"
                      "[Private Domain Authoruty]\n"
                      "web.example.com=1.2.3.4@\n"
                      "sub.example.com=~ns.other.net\n";
    // The same address many times, so that the order of the records does not
    // matter and the replies reach known sizes.
    ini += "big.example.com=" + AddressList(30) + "\n";
    ini += "bi.example.com=" + AddressList(30) + "\n";
    ini += "many.example.com=" + AddressList(40) + "\n";
    return ini;
}

// A standard query header: ID 0x1234, RD set, one question.
constexpr std::string_view QueryHeader = "12 34 01 00 00 01 00 00 00 00 00 00 ";

// web.example.com 300 IN A 1.2.3.4, owner pointing at the question.
constexpr std::string_view WebAnswer = "c0 0c 00 01 00 01 00 00 01 2c 00 04 01 02 03 04";

// big/bi/many.example.com 300 IN A 10.0.0.1
constexpr std::string_view TenAnswer = "c0 0c 00 01 00 01 00 00 01 2c 00 04 0a 00 00 01";

struct PipelineCase
{
    std::string Name;
    std::string Request; // bytes
    bool Udp;
    std::string Reply; // bytes; empty: no reply
};

std::vector<PipelineCase> PipelineCases()
{
    const std::string header = Wire(QueryHeader);
    const std::string webQuestion = Wire("03 'web' 07 'example' 03 'com' 00 00 01 00 01");
    // web.example.com A, answered with AA
    const std::string webReply =
        Wire("12 34 85 00 00 01 00 01 00 00 00 00") + webQuestion + Wire(WebAnswer);
    const std::string label64 = std::string(64, 'a');
    const std::string label60 = std::string(60, 'b');
    return {
        {"Answered", header + webQuestion, true, webReply},
        {"AnsweredOverTcp", header + webQuestion, false, webReply},

        // Requests without a usable question get no reply at all.
        {"ElevenBytes", Wire("12 34 01 00 00 01 00 00 00 00 00"), true, ""},
        {"HeaderOnly", header, true, ""},
        {"CutInsideName", header + Wire("03 'web' 07 'exa'"), true, ""},
        {"CutInsideType", header + Wire("03 'web' 07 'example' 03 'com' 00 00"), true, ""},
        {"RootName", header + Wire("00 00 01 00 01"), true, ""},
        {"NameOfBlanks", header + Wire("03 '   ' 00 00 01 00 01"), true, ""},
        {"TypeZero", header + Wire("03 'web' 07 'example' 03 'com' 00 00 00 00 01"), true, ""},
        // A response is never answered: two servers answering each other's
        // responses would keep a datagram going for ever.
        {"ResponseGetsNoReply",
         Wire("12 34 84 00 00 01 00 01 00 00 00 00") + webQuestion + Wire(WebAnswer), true, ""},
        {"ResponseOverTcpGetsNoReply", Wire("12 34 80 00 00 01 00 00 00 00 00 00") + webQuestion,
         false, ""},
        // A name that has no valid encoding cannot be echoed.
        {"LabelOf64Bytes",
         header + Wire("40") + label64 + Wire("07 'example' 03 'com' 00 00 01 00 01"), true, ""},
        // The compression pointer c0 0c is read as a label of 192 bytes.
        {"PointerReadAsLabelLength",
         header + Wire("c0 0c") + std::string(191, 'a') + Wire("00 00 01 00 01"), true, ""},
        {"NameOver255Bytes",
         header + Wire("3c") + label60 + Wire("3c") + label60 + Wire("3c") + label60 + Wire("3c") +
             label60 + Wire("3c") + label60 + Wire("00 00 01 00 01"),
         true, ""},

        // Blanks at both ends of the name are trimmed; the echoed question and
        // the answer carry the trimmed name.
        {"BlanksAroundName", header + Wire("04 ' web' 07 'example' 04 'com ' 00 00 01 00 01"), true,
         webReply},
        // Nothing of the request's header but the ID is carried over.
        {"RdClearGivesRdSet", Wire("12 34 00 00 00 01 00 00 00 00 00 00") + webQuestion, true,
         webReply},
        {"OpcodeTwoGivesOpcodeZero", Wire("12 34 11 00 00 01 00 00 00 00 00 00") + webQuestion,
         true, webReply},
        {"CountsIgnored", Wire("12 34 01 00 00 01 00 05 00 06 00 07") + webQuestion, true,
         webReply},
        {"SecondQuestionIgnored",
         Wire("12 34 01 00 00 02 00 00 00 00 00 00") + webQuestion +
             Wire("03 'sub' 07 'example' 03 'com' 00 00 02 00 01"),
         true, webReply},
        {"ClassThreeEchoedAsOne", header + Wire("03 'web' 07 'example' 03 'com' 00 00 01 00 03"),
         true, webReply},
        // The question class may be missing altogether.
        {"ClassMissing", header + Wire("03 'web' 07 'example' 03 'com' 00 00 01"), true, webReply},

        // A zone transfer over UDP is a format error; over TCP it is not. The
        // name is delegated, so neither gets records.
        {"AxfrOverUdpGetsFormatError",
         header + Wire("03 'sub' 07 'example' 03 'com' 00 00 fc 00 01"), true,
         Wire("12 34 85 01 00 01 00 00 00 00 00 00"
              "03 'sub' 07 'example' 03 'com' 00 00 fc 00 01")},
        {"AxfrOverTcp", header + Wire("03 'sub' 07 'example' 03 'com' 00 00 fc 00 01"), false,
         Wire("12 34 85 00 00 01 00 00 00 00 00 00"
              "03 'sub' 07 'example' 03 'com' 00 00 fc 00 01")},

        // A label holding "." is split when the question is rebuilt:
        // a.web.example.com is asked, and answers as an alias of its parent.
        {"LabelWithDotResplit", header + Wire("05 'a.web' 07 'example' 03 'com' 00 00 01 00 01"),
         true,
         Wire("12 34 85 00 00 01 00 02 00 00 00 00"
              "01 'a' 03 'web' 07 'example' 03 'com' 00 00 01 00 01"
              // a.web.example.com 300 IN CNAME web.example.com
              "c0 0c 00 05 00 01 00 00 01 2c 00 02 c0 0e"
              // web.example.com 300 IN A 1.2.3.4
              "c0 0e 00 01 00 01 00 00 01 2c 00 04 01 02 03 04")},
        // A label ending in "." gives web..example.com: the empty label is
        // dropped from the echoed question, and no key fits the name.
        {"LabelEndingInDot", header + Wire("04 'web.' 07 'example' 03 'com' 00 00 01 00 01"), true,
         Wire("12 34 81 00 00 01 00 00 00 00 00 00"
              "03 'web' 07 'example' 03 'com' 00 00 01 00 01")},

        // UDP size limit. big.example.com with 30 records is 513 bytes: cut
        // to 512 inside the last record, TC set, ANCOUNT still 30.
        {"Udp513CutTo512", header + Wire("03 'big' 07 'example' 03 'com' 00 00 01 00 01"), true,
         Wire("12 34 87 00 00 01 00 1e 00 00 00 00"
              "03 'big' 07 'example' 03 'com' 00 00 01 00 01" +
              Repeat(TenAnswer, 29) + "c0 0c 00 01 00 01 00 00 01 2c 00 04 0a 00 00")},
        {"Tcp513Whole", header + Wire("03 'big' 07 'example' 03 'com' 00 00 01 00 01"), false,
         Wire("12 34 85 00 00 01 00 1e 00 00 00 00"
              "03 'big' 07 'example' 03 'com' 00 00 01 00 01" +
              Repeat(TenAnswer, 30))},
        // bi.example.com with 30 records is exactly 512 bytes.
        {"Udp512Whole", header + Wire("02 'bi' 07 'example' 03 'com' 00 00 01 00 01"), true,
         Wire("12 34 85 00 00 01 00 1e 00 00 00 00"
              "02 'bi' 07 'example' 03 'com' 00 00 01 00 01" +
              Repeat(TenAnswer, 30))},
        // many.example.com with 40 records is 674 bytes.
        {"Udp674CutTo512", header + Wire("04 'many' 07 'example' 03 'com' 00 00 01 00 01"), true,
         Wire("12 34 87 00 00 01 00 28 00 00 00 00"
              "04 'many' 07 'example' 03 'com' 00 00 01 00 01" +
              Repeat(TenAnswer, 29) + "c0 0c 00 01 00 01 00 00 01 2c 00 04 0a 00")},
        {"Tcp674Whole", header + Wire("04 'many' 07 'example' 03 'com' 00 00 01 00 01"), false,
         Wire("12 34 85 00 00 01 00 28 00 00 00 00"
              "04 'many' 07 'example' 03 'com' 00 00 01 00 01" +
              Repeat(TenAnswer, 40))},
    };
}

class RequestPipelineTest : public ::testing::TestWithParam<PipelineCase>
{
};

TEST_P(RequestPipelineTest, GivesReply)
{
    const PipelineCase& c = GetParam();
    TRequestContext context;
    context.Ini = std::make_shared<const platform::TProfileFile>(PipelineIni());
    context.Authority = config::ReadAuthoritySettings(context.Ini.get());
    context.Message = c.Request;
    context.ServesUdp = c.Udp;
    PrepareReply(context);
    // The request is kept exactly as received, for relaying it upstream.
    EXPECT_EQ(Hex(context.RequestCopy), Hex(c.Request));
    if (c.Reply.empty()) {
        // No reply is decided by the pipeline itself.
        EXPECT_EQ(context.QType, 0);
        EXPECT_EQ(Hex(context.Message), "");
        return;
    }
    ASSERT_NE(context.QType, 0);
    BuildAnswer(context);
    EXPECT_EQ(Hex(context.Message), Hex(c.Reply));
}

INSTANTIATE_TEST_SUITE_P(Requests, RequestPipelineTest, ::testing::ValuesIn(PipelineCases()),
                         CaseName<PipelineCase>);

} // namespace
} // namespace velmora::query
