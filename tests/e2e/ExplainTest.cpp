// `velmora --explain` against the running server: for each question of a
// table that covers every kind of entry and each step of the fit order, the
// reply that --explain prints (--raw) equals byte for byte the reply that the
// server sends for the same file and question, and "no reply" where the
// server sends none. A fresh server counts its requests from 1 and the
// questions go one after another, so the k-th question is explained with
// --count k and round robin rotates alike. Also --check's exit status.
#include "ServerProcess.h"
#include "support/common/DnsTestClient.h"
#include "support/common/Sockets.h"
#include "support/common/TempFolder.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace velmora::e2e {
namespace {

using namespace velmora::test;

// The ID --explain gives its question.
constexpr std::uint16_t ExplainId = 0x5645;

// Forty addresses: a reply of more than 512 bytes.
std::string ManyAddresses()
{
    std::string list;
    for (int i = 1; i <= 40; ++i)
        list += "10.9.0." + std::to_string(i) + ",";
    return list + "@";
}

std::string ExplainIni(std::uint16_t silentPort)
{
    return "[Common Domain Authority]\r\n"
           "NS=ns1.example.com,ns2.example.com\r\n"
           "SOANumbers=2024010101,3600,600,86400,300\r\n"
           "Hostmaster=admin@example.com\r\n"
           "[Private Domain Authoruty]\r\n"
           "example.com=192.0.2.1,192.0.2.2,192.0.2.3@mail.example.com,mx2.example.com\r\n"
           "www.example.com=example.com\r\n"
           "dyn.example.com=!10.0.0.1@\r\n"
           "*.wild.example.com=10.1.1.1@\r\n"
           "sub.example.com=~ns1.sub.example.com,ns2.other.net\r\n"
           "fwd.example.com=^127.0.0.1:" +
           std::to_string(silentPort) +
           "\r\n"
           "empty.example.com=\r\n"
           "mx.example.com=@mx1.example.com,,mx3.example.com\r\n"
           "a.loop=b.loop\r\n"
           "b.loop=a.loop\r\n"
           "toall.example.net=nowhere.example.net\r\n"
           "shop.example=3.3.3.3@\r\n"
           "*.example=try.four.example\r\n"
           "big.example.com=" +
           ManyAddresses() +
           "\r\n"
           "1.2.3.4=!host.example.com\r\n"
           "*=9.9.9.9@catch.example.net\r\n";
}

struct Question
{
    const char* Name;
    const char* Type; // as --explain takes it
    std::uint16_t Number;
    bool Tcp;
};

const std::vector<Question> Questions = {
    {"www.example.com", "A", RecordType::A, false},            // alias, then addresses
    {"example.com", "A", RecordType::A, false},                // round robin ...
    {"example.com", "1", RecordType::A, false},                // ... one place further
    {"example.com", "MX", RecordType::MX, false},              // exchangers
    {"example.com", "NS", RecordType::NS, false},              // apex: every name server
    {"example.com", "SOA", RecordType::SOA, false},            //
    {"example.com", "ANY", RecordType::ANY, false},            //
    {"example.com", "TYPE252", RecordType::AXFR, true},        // zone transfer over TCP
    {"www.example.com", "A", RecordType::A, true},             // the same over TCP
    {"dyn.example.com", "A", RecordType::A, false},            // "!": TTL 120
    {"x.wild.example.com", "A", RecordType::A, false},         // wildcard
    {"host.sub.example.com", "A", RecordType::A, false},       // parent's delegation
    {"sub.example.com", "NS", RecordType::NS, false},          // delegation, AA kept
    {"host.example.com", "A", RecordType::A, false},           // parent's address entry
    {"a.b.example.com", "MX", RecordType::MX, false},          // two labels up
    {"host.shop.example", "A", RecordType::A, false},          // parent before "*.example"
    {"host.other.example", "A", RecordType::A, false},         // "*.example": an alias
    {"mx.example.com", "MX", RecordType::MX, false},           // empty exchanger item
    {"empty.example.com", "A", RecordType::A, false},          // empty value
    {"empty.example.com", "ANY", RecordType::ANY, false},      //
    {"a.loop", "A", RecordType::A, false},                     // cycle, bounded
    {"toall.example.net", "A", RecordType::A, false},          // alias into the catch-all
    {"other.net", "A", RecordType::A, false},                  // catch-all
    {"other.net", "NS", RecordType::NS, false},                //
    {"4.3.2.1.in-addr.arpa", "PTR", RecordType::PTR, false},   // address key
    {"1.0.0.127.in-addr.arpa", "PTR", RecordType::PTR, false}, // loopback
    {"9.9.9.10.in-addr.arpa", "PTR", RecordType::PTR, false},  // nothing
    {"1.2.3.4", "A", RecordType::A, false},                    // an address as a name
    {"www.example.com", "TXT", 16, false},                     // a type without records
    {"www.example.com", "CNAME", RecordType::CNAME, false},    //
    {"big.example.com", "A", RecordType::A, false},            // cut at 512 bytes, TC
    {"big.example.com", "A", RecordType::A, true},             // whole over TCP
    {"fwd.example.com", "A", RecordType::A, false},            // forwarded: silent upstream
    {"fwd.example.com", "A", RecordType::A, true},             // over TCP: nothing listens
};

std::string Hex(const std::optional<std::string>& bytes)
{
    static constexpr char Digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes.value_or(std::string())) {
        out += Digits[static_cast<unsigned char>(c) >> 4];
        out += Digits[static_cast<unsigned char>(c) & 0xF];
    }
    return out;
}

TEST(ExplainTest, ReplyEqualsTheServersReply)
{
    // A free port where nothing answers stands in for a silent upstream.
    const std::uint16_t silentPort = FreePort();
    TempFolder folder;
    const std::string ini = folder.Write("velmora.INI", ExplainIni(silentPort));
    ServerProcess server;
    ASSERT_TRUE(server.StartServing(ini)) << server.Stderr();

    std::uint32_t count = 0;
    for (const Question& q : Questions) {
        ++count;
        SCOPED_TRACE(std::string(q.Name) + " " + q.Type + (q.Tcp ? " over TCP" : "") +
                     ", request " + std::to_string(count));
        const std::string query = EncodeQuery(ExplainId, q.Name, q.Number);
        std::optional<std::string> reply;
        if (q.Tcp) {
            reply = TcpExchange(server.Port(), query);
        } else if (const std::optional<UdpReply> datagram = UdpExchange(server.Port(), query)) {
            reply = datagram->Bytes;
        }

        ServerProcess explain;
        std::vector<std::string> arguments = {
            "--explain", q.Name, q.Type, "--ini", ini, "--count", std::to_string(count), "--raw"};
        if (q.Tcp)
            arguments.push_back("--tcp");
        ASSERT_TRUE(explain.Spawn(arguments));
        ASSERT_EQ(explain.WaitExit(5000ms), 0) << explain.Stderr();
        EXPECT_EQ(explain.Stdout(), Hex(reply) + "\n");
    }
    EXPECT_EQ(server.Stop(), 0);
}

TEST(ExplainTest, PrintsTheWalkAndTheReplyAsDigDoes)
{
    TempFolder folder;
    const std::string ini = folder.Write("velmora.INI", ExplainIni(FreePort()));
    ServerProcess explain;
    ASSERT_TRUE(explain.Spawn({"--explain", "host.shop.example", "--ini", ini}));
    ASSERT_EQ(explain.WaitExit(5000ms), 0) << explain.Stderr();
    const std::string& out = explain.Stdout();
    for (const char* line : {
             "key host.shop.example: not found\n",
             "key *.shop.example (wildcard): not found\n",
             "key shop.example (parent domain): found \"3.3.3.3@\", an address entry: the name "
             "answers as an alias of shop.example\n",
             "alias host.shop.example -> shop.example: CNAME, look up shop.example\n",
             ";; flags: qr aa rd; QUERY: 1, ANSWER: 2, AUTHORITY: 0, ADDITIONAL: 0\n",
             "shop.example.           300     IN      A       3.3.3.3\n",
         })
        EXPECT_NE(out.find(line), std::string::npos) << line << "\nin:\n" << out;
}

TEST(ToolHelpTest, HelpListsCheckAndExplain)
{
    ServerProcess help;
    ASSERT_TRUE(help.Spawn({"--help"}));
    ASSERT_EQ(help.WaitExit(5000ms), 0);
    for (const char* text : {"velmora --check [--ini FILE]", "velmora --explain NAME [TYPE]"})
        EXPECT_NE(help.Stdout().find(text), std::string::npos) << text;
}

// --explain without a name says so, whatever follows it.
TEST(ExplainTest, MissingNameIsSaid)
{
    const std::vector<std::vector<std::string>> commands = {
        {"--explain"},
        {"--explain", "--ini", "some.INI"},
        {"--explain", "--tcp"},
    };
    for (const std::vector<std::string>& command : commands) {
        SCOPED_TRACE(command.size() == 1 ? command[0] : command[0] + " " + command[1]);
        ServerProcess explain;
        ASSERT_TRUE(explain.Spawn(command));
        EXPECT_EQ(explain.WaitExit(5000ms), 2);
        EXPECT_EQ(explain.Stderr(),
                  "velmora: --explain: missing NAME (velmora --explain NAME [TYPE])\n");
        EXPECT_EQ(explain.Stdout(), "");
    }
}

struct CheckStatusCase
{
    const char* Name;
    const char* Text; // nullptr: no file
    int Status;
    const char* Output;
};

TEST(CheckTest, ExitStatusAndLines)
{
    const CheckStatusCase cases[] = {
        {"Clean",
         "[Common Domain Authority]\nNS=ns1.lan\nSOANumbers=1,2,3,4,5\nHostmaster=a@lan\n"
         "[Private Domain Authoruty]\nwww.lan=10.0.0.1@\n",
         0, ""},
        {"Warning",
         "[Common Domain Authority]\nNS=ns1.lan\nSOANumbers=1,2,3,4,5\nHostmaster=a@lan\n"
         "[Private Domain Authoruty]\nwww.lan=10.0.0.1,@\n",
         0, ":6: warning: empty address item 2: it gives no record\n"},
        {"Error",
         "[Common Domain Authority]\nNS=ns1.lan\nSOANumbers=1,2,3,4,5\nHostmaster=a@lan\n"
         "[Private Domain Authoruty]\nwww.lan=192.168.1.10\n",
         1,
         ":6: error: \"192.168.1.10\" has no \"@\", so it is served as an alias to a host named "
         "\"192.168.1.10\"; write 192.168.1.10@ to make it an address\n"},
        {"Unreadable", nullptr, 2, ""},
    };
    for (const CheckStatusCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TempFolder folder;
        const std::string ini =
            c.Text ? folder.Write("velmora.INI", c.Text) : folder.Path() + "/missing.INI";
        ServerProcess check;
        ASSERT_TRUE(check.Spawn({"--check", "--ini", ini}));
        EXPECT_EQ(check.WaitExit(5000ms), c.Status);
        EXPECT_EQ(check.Stdout(), *c.Output ? ini + c.Output : std::string());
        if (c.Status == 2) {
            EXPECT_NE(check.Stderr().find("cannot read " + ini), std::string::npos);
        }
    }
}

} // namespace
} // namespace velmora::e2e
