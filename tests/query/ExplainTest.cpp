// The explain walk in process: question types as dig takes them, the steps
// it reports for the kinds of entry, and the dig-style writing of replies,
// cut and malformed ones included.
#include "query/Explain.h"

#include "codec/DnsMessage.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace velmora::query {
namespace {

TEST(ParseQuestionTypeTest, TakesNamesNumbersAndTypeNumbers)
{
    const std::vector<std::pair<std::string, std::optional<std::uint16_t>>> cases = {
        {"A", 1},         {"a", 1},         {"NS", 2},      {"CNAME", 5},   {"SOA", 6},
        {"PTR", 12},      {"MX", 15},       {"TXT", 16},    {"AAAA", 28},   {"axfr", 252},
        {"ANY", 255},     {"TYPE123", 123}, {"type99", 99}, {"15", 15},     {"0", 0},
        {"65535", 65535}, {"65536", {}},    {"TYPE", {}},   {"TYPE-1", {}}, {"", {}},
        {"MX1", {}},      {" A", {}},       {"1x", {}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ParseQuestionType(text), expected) << "'" << text << "'";
    EXPECT_EQ(QuestionTypeName(15), "MX");
    EXPECT_EQ(QuestionTypeName(123), "TYPE123");
}

const std::string Ini = "[Common Domain Authority]\n"
                        "NS=ns1.example.com\n"
                        "SOANumbers=1,2,3,4,300\n"
                        "[Private Domain Authoruty]\n"
                        "web.lan=10.0.0.1@\n"
                        "www.lan=web.lan\n"
                        "a.loop=b.loop\n"
                        "b.loop=a.loop\n"
                        "fwd.lan=^127.0.0.1:5353,dns.example.net\n"
                        "sub.lan=~ns1.other.net\n"
                        "1.2.3.4=host.lan\n";

struct TStepsCase
{
    const char* Name;
    std::uint16_t Type;
    bool Tcp;
    std::vector<std::string> Steps; // every step after the question line
    bool Replies;
};

TEST(ExplainStepsTest, ReportsEachStep)
{
    const TStepsCase cases[] = {
        {"www.lan",
         1,
         false,
         {"key www.lan: found \"web.lan\"", "alias www.lan -> web.lan: CNAME, look up web.lan",
          "key web.lan: found \"10.0.0.1@\""},
         true},
        {"fwd.lan",
         1,
         false,
         {"key fwd.lan: found \"^127.0.0.1:5353,dns.example.net\"",
          "forward: would ask 127.0.0.1 port 5353 and relay its reply (not sent)",
          "forward: \"dns.example.net\" is not an IPv4 address: skipped",
          "the server sends no reply"},
         false},
        {"fwd.lan",
         1,
         true,
         {"key fwd.lan: found \"^127.0.0.1:5353,dns.example.net\"",
          "forward: over TCP a forwarded name gets no reply", "the server sends no reply"},
         false},
        {"x.sub.lan",
         2,
         false,
         {"key x.sub.lan: not found", "key *.sub.lan (wildcard): not found",
          "key sub.lan (parent domain): found \"~ns1.other.net\"",
          "delegation to \"ns1.other.net\": NS records"},
         true},
        {"nothing.example",
         1,
         false,
         {"key nothing.example: not found", "key *.example (wildcard): not found",
          "key example (parent domain): not found", "key * (catch-all): not found, nothing answers",
          "no entry answers: no records, AA cleared"},
         true},
        {"4.3.2.1.in-addr.arpa", 12, false, {"PTR: key 1.2.3.4: found \"host.lan\""}, true},
        {"1.2.3.4",
         1,
         false,
         {"the name is an IPv4 address text: only PTR questions read address keys",
          "no entry answers: no records, AA cleared"},
         true},
    };
    for (const TStepsCase& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + (c.Tcp ? " over TCP" : ""));
        const TExplanation result = Explain(Ini, c.Name, c.Type, {c.Tcp, 1, ""});
        ASSERT_FALSE(result.Steps.empty());
        EXPECT_EQ(std::vector<std::string>(result.Steps.begin() + 1, result.Steps.end()), c.Steps);
        EXPECT_EQ(!result.Reply.empty(), c.Replies);
    }
}

TEST(ExplainStepsTest, AliasCycleEndsAtTheChainLimit)
{
    const TExplanation result = Explain(Ini, "a.loop", 1, {});
    EXPECT_EQ(result.Steps.back(), "alias chain reaches 16 steps: the server follows no further");
    EXPECT_NE(FormatReply(result.Reply).find("ANSWER: 16,"), std::string::npos);
}

TEST(ExplainStepsTest, NameThatCannotBeAskedGetsNoReply)
{
    const TExplanation result = Explain(Ini, std::string(64, 'a') + ".lan", 1, {});
    EXPECT_TRUE(result.Reply.empty());
    EXPECT_EQ(FormatExplanation(result).substr(FormatExplanation(result).size() - 12),
              ";; no reply\n");
}

TEST(FormatReplyTest, WritesRecordsAsDigDoes)
{
    const TExplanation result = Explain(Ini, "www.lan", 15, {});
    EXPECT_EQ(FormatReply(result.Reply),
              ";; ->>HEADER<<- opcode: QUERY, status: NOERROR, id: 22085\n"
              ";; flags: qr aa rd; QUERY: 1, ANSWER: 1, AUTHORITY: 0, ADDITIONAL: 0\n"
              "\n"
              ";; QUESTION SECTION:\n"
              ";www.lan.                       IN      MX\n"
              "\n"
              ";; ANSWER SECTION:\n"
              "www.lan.                300     IN      CNAME   web.lan.\n"
              "\n"
              ";; MSG SIZE: 43 bytes\n");
}

TEST(FormatReplyTest, EveryCutOfAReplyIsWrittenWithoutFault)
{
    const std::string reply = Explain(Ini, "sub.lan", 255, {}).Reply;
    ASSERT_GT(reply.size(), codec::HeaderSize);
    for (std::size_t length = 0; length <= reply.size(); ++length)
        EXPECT_FALSE(FormatReply(reply.substr(0, length)).empty());
    // A pointer loop in an owner name ends.
    const std::string loop = std::string("\x12\x34\x84\x00\x00\x00\x00\x01\x00\x00\x00\x00", 12) +
                             std::string("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x00\x00\x00", 12);
    EXPECT_NE(FormatReply(loop).find("ends inside a record"), std::string::npos);
}

} // namespace
} // namespace velmora::query
