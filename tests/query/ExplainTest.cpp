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

// One question and what the walk must report for it, with the type as its DNS code: 1 A, 2 NS, 12
// PTR, 28 AAAA.
struct StepsCase
{
    const char* Name;
    std::uint16_t Type;
    // True asks over TCP, and each forward step then adds "over TCP" to its text.
    bool Tcp;
    std::vector<std::string> Steps; // every step after the question line
    // False where forwarding is the answer: the walk only describes the upstream query, and with
    // nothing sent it builds no reply.
    bool Replies;
};

TEST(ExplainStepsTest, ReportsEachStep)
{
    // The fwd6.lan rows show three upstream forms: a bracketed address with a port, a bare IPv6
    // address that keeps port 53, and "[::1", which lacks its closing bracket and is skipped.
    // x.sub.lan shows the fit order: the exact key, then the *. wildcard, then the parent.
    // nothing.example misses all of these and also the catch-all.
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
        // Names the row in failure output; the TCP rows repeat a name, so the transport is added
        // to tell them apart.
        SCOPED_TRACE(std::string(c.Name) + (c.Tcp ? " over TCP" : ""));
        // The braced options take the row's transport, then 1 and an empty string, the same for
        // every row.
        const TExplanation result = Explain(Ini, c.Name, c.Type, {c.Tcp, 1, ""});
        ASSERT_FALSE(result.Steps.empty());
        // Step 0 is the question line, which the rows leave out; its text is checked once, at the
        // end of the next suite.
        EXPECT_EQ(std::vector<std::string>(result.Steps.begin() + 1, result.Steps.end()), c.Steps);
        // Only whether a reply exists is checked here; the records of a reply are checked through
        // FormatReply below.
        EXPECT_EQ(!result.Reply.empty(), c.Replies);
    }
}

// AAAA questions and ip6.arpa names: the steps say which family gives what.
TEST(ExplainStepsTest, ReportsTheStepsOfIpv6Answers)
{
    // No common section is needed for these answers. dual.lan lists an IPv4, an IPv6 and an
    // invalid item, and v4.lan has IPv4 only. The last key spells fd00::1 with extra zero groups.
    const std::string ini = "[Private Domain Authoruty]\n"
                            "dual.lan=10.0.0.1,fd00::1,300.1.2.3@\n"
                            "v4.lan=10.0.0.2@\n"
                            "www.lan=dual.lan\n"
                            "fd00:0:0::1=dual.lan\n";
    // The 32 hexadecimal digits of fd00::1, lowest first, one per label. The walk maps them back
    // to the address and so finds the key that is spelled differently.
    const std::string reverse =
        "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.d.f.ip6.arpa";
    // 1.ip6.arpa has one digit label instead of 32, so no address is formed. fd00::1 asked as an
    // AAAA name is read as address text and never reaches the address key.
    const StepsCase cases[] = {
        {"www.lan",
         28,
         false,
         {"key www.lan: found \"dual.lan\"", "alias www.lan -> dual.lan: CNAME, look up dual.lan",
          "key dual.lan: found \"10.0.0.1,fd00::1,300.1.2.3@\"",
          "address item \"300.1.2.3\" is neither four numbers 0-255 nor an IPv6 address: no "
          "record"},
         true},
        {"v4.lan",
         28,
         false,
         {"key v4.lan: found \"10.0.0.2@\"", "no IPv6 address in the list: no AAAA records"},
         true},
        {reverse.c_str(),
         12,
         false,
         {"key fd00:0:0::1 spells the address fd00::1", "PTR: key fd00::1: found \"dual.lan\""},
         true},
        {"1.ip6.arpa",
         12,
         false,
         {"PTR: the labels before .ip6.arpa are not 32 hexadecimal digits, one a label: no IPv6 "
          "address",
          "no entry answers: no records, AA cleared"},
         true},
        {"fd00::1",
         28,
         false,
         {"the name is an IPv6 address text: only PTR questions read address keys",
          "no entry answers: no records, AA cleared"},
         true},
    };
    for (const StepsCase& c : cases) {
        // The type joins the trace because these rows mix AAAA and PTR questions.
        SCOPED_TRACE(std::string(c.Name) + " type " + std::to_string(c.Type));
        const TExplanation result = Explain(ini, c.Name, c.Type, {c.Tcp, 1, ""});
        ASSERT_FALSE(result.Steps.empty());
        EXPECT_EQ(std::vector<std::string>(result.Steps.begin() + 1, result.Steps.end()), c.Steps);
        EXPECT_EQ(!result.Reply.empty(), c.Replies);
    }
    // With default options the question line shows the name, the type's mnemonic and UDP.
    EXPECT_EQ(Explain(ini, "www.lan", 28, {}).Steps.front(),
              "question www.lan AAAA over UDP, request count 1");
}

TEST(ExplainStepsTest, AliasCycleEndsAtTheChainLimit)
{
    // a.loop and b.loop point at each other, so only the chain limit ends the walk.
    const TExplanation result = Explain(Ini, "a.loop", 1, {});
    EXPECT_EQ(result.Steps.back(), "alias chain reaches 16 steps: the server follows no further");
    // Each of the 16 alias steps left a CNAME in the reply, which FormatReply counts in its ANSWER
    // field.
    EXPECT_NE(codec::FormatReply(result.Reply).find("ANSWER: 16,"), std::string::npos);
}

TEST(ExplainStepsTest, NameThatCannotBeAskedGetsNoReply)
{
    // A label of 64 bytes is one over the 63-byte limit, so the question cannot be encoded and no
    // reply is built.
    const TExplanation result = Explain(Ini, std::string(64, 'a') + ".lan", 1, {});
    EXPECT_TRUE(result.Reply.empty());
    // ";; no reply" with its newline is 12 characters, so the last 12 characters of the formatted
    // text must be exactly that line.
    EXPECT_EQ(FormatExplanation(result).substr(FormatExplanation(result).size() - 12),
              ";; no reply\n");
}

} // namespace
} // namespace velmora::query
