// The explain walk in process: the steps it reports for the kinds of entry,
// and the reply or the lack of one.
#include "query/Explain.h"

#include "codec/MessageText.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace velmora::query {
namespace {

const std::string Ini = "[Common Domain Authority]\n"
                        "NS=ns1.example.com\n"
                        "SOANumbers=1,2,3,4,300\n"
                        "[Private Domain Authoruty]\n"
                        "web.lan=10.0.0.1@\n"
                        "www.lan=web.lan\n"
                        "a.loop=b.loop\n"
                        "b.loop=a.loop\n"
                        "fwd.lan=^127.0.0.1:5353,dns.example.net\n"
                        "fwd6.lan=^[2001:db8::53]:5353,2001:db8::54,[::1\n"
                        "sub.lan=~ns1.other.net\n"
                        "1.2.3.4=host.lan\n";

struct StepsCase
{
    const char* Name;
    std::uint16_t Type;
    bool Tcp;
    std::vector<std::string> Steps; // every step after the question line
    bool Replies;
};

TEST(ExplainStepsTest, ReportsEachStep)
{
    const StepsCase cases[] = {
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
          "forward: \"dns.example.net\" is not an IPv4 or IPv6 address: skipped",
          "the server sends no reply"},
         false},
        {"fwd.lan",
         1,
         true,
         {"key fwd.lan: found \"^127.0.0.1:5353,dns.example.net\"",
          "forward: would ask 127.0.0.1 port 5353 over TCP and relay its reply (not sent)",
          "forward: \"dns.example.net\" is not an IPv4 or IPv6 address: skipped",
          "the server sends no reply"},
         false},
        {"fwd6.lan",
         1,
         false,
         {"key fwd6.lan: found \"^[2001:db8::53]:5353,2001:db8::54,[::1\"",
          "forward: would ask 2001:db8::53 port 5353 and relay its reply (not sent)",
          "forward: would ask 2001:db8::54 port 53 and relay its reply (not sent)",
          "forward: \"[::1\" is not an IPv4 or IPv6 address: skipped", "the server sends no reply"},
         false},
        {"fwd6.lan",
         1,
         true,
         {"key fwd6.lan: found \"^[2001:db8::53]:5353,2001:db8::54,[::1\"",
          "forward: would ask 2001:db8::53 port 5353 over TCP and relay its reply (not sent)",
          "forward: would ask 2001:db8::54 port 53 over TCP and relay its reply (not sent)",
          "forward: \"[::1\" is not an IPv4 or IPv6 address: skipped", "the server sends no reply"},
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
    for (const StepsCase& c : cases) {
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
    EXPECT_NE(codec::FormatReply(result.Reply).find("ANSWER: 16,"), std::string::npos);
}

TEST(ExplainStepsTest, NameThatCannotBeAskedGetsNoReply)
{
    const TExplanation result = Explain(Ini, std::string(64, 'a') + ".lan", 1, {});
    EXPECT_TRUE(result.Reply.empty());
    EXPECT_EQ(FormatExplanation(result).substr(FormatExplanation(result).size() - 12),
              ";; no reply\n");
}

} // namespace
} // namespace velmora::query
