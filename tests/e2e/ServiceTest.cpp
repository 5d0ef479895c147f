// End-to-end tests of the real server binary: it runs headless on a free port
// of 127.0.0.1 and is spoken to over UDP and TCP by a client of our own, by
// dig and kdig, and through a fake upstream server run by the test.
#include "ServerProcess.h"
#include "shell/Version.h"
#include "support/common/DnsTestClient.h"
#include "support/common/LoopbackUpstream.h"
#include "support/common/Notation.h"
#include "support/common/Printers.h"
#include "support/common/Sockets.h"
#include "support/common/TempFolder.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velmora::e2e {
namespace {

using namespace velmora::test;
// A using-directive is not seen by argument-dependent look-up; this is.
using velmora::test::PrintTo;

using Clock = std::chrono::steady_clock;

enum class Transport
{
    Udp,
    Tcp
};

std::string TransportName(Transport transport)
{
    return transport == Transport::Udp ? "Udp" : "Tcp";
}

// Sends one query over the transport and gives the reply, or nullopt when
// none came. Every UDP reply must come from the address and port the query
// went to, as clients drop anything else.
std::optional<std::string> Exchange(Transport transport, std::uint16_t port, std::string_view query,
                                    std::chrono::milliseconds wait = ReplyWait)
{
    if (transport == Transport::Tcp)
        return TcpExchange(port, query, wait);
    auto reply = UdpExchange(port, query, wait);
    if (!reply)
        return std::nullopt;
    if (reply->FromAddress != "127.0.0.1" || reply->FromPort != port)
        ADD_FAILURE() << "UDP reply came from " << reply->FromAddress << ":" << reply->FromPort
                      << " instead of 127.0.0.1:" << port;
    return reply->Bytes;
}

// Repeats a check at the given interval until it holds or the wait runs out.
template <typename Check>
bool Eventually(Check check, std::chrono::milliseconds wait,
                std::chrono::milliseconds interval = 50ms)
{
    const auto deadline = Clock::now() + wait;
    for (;;) {
        if (check())
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(interval);
    }
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& line : lines)
        out += "\n  " + line;
    return out;
}

std::vector<std::string> Sorted(std::vector<std::string> lines)
{
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The A records of a name with the addresses prefix.first .. prefix.count.
std::vector<std::string> AddressLines(const std::string& owner, const std::string& prefix,
                                      int count)
{
    std::vector<std::string> lines;
    for (int i = 1; i <= count; ++i)
        lines.push_back(owner + " 300 IN A " + prefix + std::to_string(i));
    return lines;
}

std::string AddressList(const std::string& prefix, int count)
{
    std::string list;
    for (int i = 1; i <= count; ++i)
        list += (i > 1 ? "," : "") + prefix + std::to_string(i);
    return list;
}

// Upstream port for servers whose tests ask no forwarded name.
constexpr std::uint16_t UnusedUpstreamPort = 9;

std::string ZoneIni(std::uint16_t upstreamPort, std::string_view serial = "2024010101")
{
    const std::string upstream = "^127.0.0.1:" + std::to_string(upstreamPort);
    return "; Fixture zone of the end-to-end tests\n"
           "[Common Domain Authority]\n"
           "NS=ns1.example.com,ns2.example.net\n"
           "SOANumbers=" +
           std::string(serial) +
           ",3600,600,86400,300\n"
           "Hostmaster=hostmaster@example.com\n"
           "\n"
           "[Private Domain Authoruty]\n"
           "example.com=192.0.2.1@mail.example.com,mail2.example.com\n"
           "web.example.com=1.2.3.4@\n"
           "www.example.com=web.example.com\n"
           "alias1.example.com=alias2.example.com\n"
           "alias2.example.com=www.example.com\n"
           "ex.example.com=" +
           AddressList("10.0.1.", 30) +
           "@\n"
           "big.example.com=" +
           AddressList("10.0.0.", 40) +
           "@\n"
           "fwd.example.com=" +
           upstream +
           "\n"
           "fwdbig.example.com=" +
           upstream +
           "\n"
           "fwdbad.example.com=" +
           upstream + "\n";
}

// The reply the fake upstream gives: the query's ID plus idDelta, flags QR RD
// RA, the question copied, and `count` A records 9.9.9.n with TTL 42.
std::string UpstreamReply(std::string_view query, int count, int idDelta)
{
    const auto id = static_cast<std::uint16_t>(
        (static_cast<unsigned char>(query[0]) << 8 | static_cast<unsigned char>(query[1])) +
        idDelta);
    std::string reply;
    reply.push_back(static_cast<char>(id >> 8));
    reply.push_back(static_cast<char>(id & 0xFF));
    reply += Wire("81 80 00 01 00");
    reply.push_back(static_cast<char>(count));
    reply += Wire("00 00 00 00");
    reply += query.substr(12);
    for (int i = 1; i <= count; ++i) {
        reply += Wire("c0 0c 00 01 00 01 00 00 00 2a 00 04 09 09 09");
        reply.push_back(static_cast<char>(i));
    }
    return reply;
}

// The same reply filled up to exactly `size` bytes by one record of type
// NULL after the question.
std::string UpstreamReplyOfSize(std::string_view query, std::size_t size)
{
    std::string reply = UpstreamReply(query, 0, 0);
    reply[7] = 1; // ANCOUNT
    reply += Wire("c0 0c 00 0a 00 01 00 00 00 2a");
    const std::size_t data = size - reply.size() - 2;
    reply.push_back(static_cast<char>(data >> 8));
    reply.push_back(static_cast<char>(data & 0xFF));
    reply.append(data, 'x');
    return reply;
}

// An upstream DNS server on 127.0.0.1, over UDP and TCP, for forwarded
// names. It answers by the question name: fwd.example.com validly,
// fwdbig.example.com with a reply of more than 512 bytes, fwdbad.example.com
// with a wrong ID.
class FakeUpstream
{
public:
    FakeUpstream()
    {
        if (!upstream_.Bound())
            throw std::runtime_error("fake upstream cannot bind");
        upstream_.Start([](std::string_view query) -> std::string {
            const auto parsed = Decode(query);
            if (!parsed || parsed->Questions.empty())
                return {};
            const std::string& question = parsed->Questions.front();
            if (question.starts_with("fwd.example.com. "))
                return UpstreamReply(query, 1, 0);
            if (question.starts_with("fwdbig.example.com. "))
                return UpstreamReply(query, 40, 0);
            if (question.starts_with("fwdbad.example.com. "))
                return UpstreamReply(query, 1, 1);
            return {};
        });
    }

    std::uint16_t Port() const { return upstream_.Port(); }
    // The queries received over UDP, or over TCP.
    std::vector<std::string> Received() const { return upstream_.Datagrams(); }
    std::vector<std::string> ReceivedOverTcp() const { return upstream_.StreamMessages(); }

private:
    LoopbackUpstream upstream_;
};

// One server with the fixture zone, shared by the cases that do not change
// its state. It starts at first use and stops when the test program ends.
struct SharedServer
{
    FakeUpstream Upstream;
    TempFolder Folder;
    ServerProcess Server;
    bool Serving = false;

    SharedServer()
    {
        Serving = Server.StartServing(Folder.Write("velmora.INI", ZoneIni(Upstream.Port())));
    }
};

std::unique_ptr<SharedServer>& SharedInstance()
{
    static std::unique_ptr<SharedServer> instance;
    return instance;
}

class SharedServerEnvironment : public ::testing::Environment
{
public:
    void TearDown() override
    {
        auto& shared = SharedInstance();
        if (shared && shared->Serving) {
            EXPECT_EQ(shared->Server.Stop(), 0) << "the server did not end cleanly on SIGTERM";
        }
        shared.reset();
    }
};

[[maybe_unused]] ::testing::Environment* const SharedEnvironment =
    ::testing::AddGlobalTestEnvironment(new SharedServerEnvironment);

SharedServer& Shared()
{
    auto& shared = SharedInstance();
    if (!shared)
        shared = std::make_unique<SharedServer>();
    return *shared;
}

// The port of the shared server; fails the test when it is not serving.
std::uint16_t SharedPort()
{
    SharedServer& shared = Shared();
    EXPECT_TRUE(shared.Serving) << "the server did not start: " << shared.Server.Stderr();
    return shared.Server.Port();
}

// A server of a test's own, for cases that pause, reload, stop or flood it.
struct OwnServer
{
    TempFolder Folder;
    std::string Ini;
    ServerProcess Server;

    explicit OwnServer(const std::string& ini = ZoneIni(UnusedUpstreamPort))
        : Ini(Folder.Write("velmora.INI", ini))
    {
    }
    bool Start() { return Server.StartServing(Ini); }
    std::uint16_t Port() const { return Server.Port(); }
};

// Checks a reply against the expected question, records and AA flag; the
// rest of the header is what every reply of the server carries.
void ExpectReply(const std::optional<std::string>& reply, std::uint16_t id,
                 const std::string& question, const std::vector<std::string>& records,
                 bool authoritative, std::uint8_t rcode = 0)
{
    ASSERT_TRUE(reply.has_value()) << "no reply";
    const auto message = Decode(*reply);
    ASSERT_TRUE(message.has_value()) << Hex(*reply);
    EXPECT_TRUE(message->Complete) << Hex(*reply);
    EXPECT_EQ(message->Id, id);
    EXPECT_TRUE(message->QR);
    EXPECT_EQ(message->Opcode, 0);
    EXPECT_EQ(message->AA, authoritative);
    EXPECT_FALSE(message->TC);
    EXPECT_TRUE(message->RD);
    EXPECT_EQ(message->Rcode, rcode);
    EXPECT_EQ(message->Questions, std::vector<std::string>{question});
    EXPECT_EQ(message->AnCount, records.size());
    EXPECT_EQ(message->NsCount, 0);
    EXPECT_EQ(message->ArCount, 0);
    EXPECT_EQ(message->Records, records) << "got:" << Joined(message->Records);
}

const std::vector<std::string> WebAnswer = {"web.example.com. 300 IN A 1.2.3.4"};

// --- Answers from the zone -------------------------------------------------

struct AnswerCase
{
    std::string Label;
    std::string Name;
    std::uint16_t Type;
    std::vector<std::string> Records;
    bool Authoritative = true;
};

void PrintTo(Transport transport, std::ostream* out)
{
    *out << TransportName(transport);
}

const std::vector<AnswerCase> AnswerCases = {
    {"Address", "web.example.com", RecordType::A, WebAnswer},
    {"MailExchangers",
     "example.com",
     RecordType::MX,
     {"example.com. 300 IN MX 10 mail.example.com.",
      "example.com. 300 IN MX 20 mail2.example.com."}},
    {"Alias",
     "www.example.com",
     RecordType::A,
     {"www.example.com. 300 IN CNAME web.example.com.", "web.example.com. 300 IN A 1.2.3.4"}},
    {"AliasChain",
     "alias1.example.com",
     RecordType::A,
     {"alias1.example.com. 300 IN CNAME alias2.example.com.",
      "alias2.example.com. 300 IN CNAME www.example.com.",
      "www.example.com. 300 IN CNAME web.example.com.", "web.example.com. 300 IN A 1.2.3.4"}},
    {"AddressThroughParentDomain",
     "host.example.com",
     RecordType::A,
     {"host.example.com. 300 IN CNAME example.com.", "example.com. 300 IN A 192.0.2.1"}},
    {"MailThroughParentDomain",
     "host.example.com",
     RecordType::MX,
     {"host.example.com. 300 IN CNAME example.com.", "example.com. 300 IN MX 10 mail.example.com.",
      "example.com. 300 IN MX 20 mail2.example.com."}},
    {"StartOfAuthority",
     "example.com",
     RecordType::SOA,
     {"example.com. 300 IN SOA ns1.example.com. hostmaster.example.com. 2024010101 3600 600 "
      "86400 300"}},
    {"NameServersOfZoneApex",
     "example.com",
     RecordType::NS,
     {"example.com. 300 IN NS ns1.example.com.", "example.com. 300 IN NS ns2.example.net."}},
    {"UnknownNameHasNoRecordsAndNoAuthority", "nothing.example.org", RecordType::A, {}, false},
};

class AnswerTest : public ::testing::TestWithParam<std::tuple<AnswerCase, Transport>>
{
};

TEST_P(AnswerTest, RecordsAsExpected)
{
    const auto& [answer, transport] = GetParam();
    const std::uint16_t port = SharedPort();
    const std::uint16_t id = 0x4A01;
    const auto reply = Exchange(transport, port, EncodeQuery(id, answer.Name, answer.Type));
    ExpectReply(reply, id, answer.Name + ". IN " + TypeName(answer.Type), answer.Records,
                answer.Authoritative);
}

INSTANTIATE_TEST_SUITE_P(Zone, AnswerTest,
                         ::testing::Combine(::testing::ValuesIn(AnswerCases),
                                            ::testing::Values(Transport::Udp, Transport::Tcp)),
                         CaseName<AnswerTest::ParamType>);

// --- Requests that get no reply -------------------------------------------

struct SilentCase
{
    std::string Label;
    std::string Request;
};

const std::vector<SilentCase> SilentCases = {
    // A response must never be answered: two servers would answer each other
    // for ever.
    {"Response", EncodeQuery(0x4A02, "web.example.com", RecordType::A, 0x8100)},
    {"ShorterThanHeader", Wire("4a 03 01 00 00 01 00 00 00 00 00")},
    {"RootName", EncodeQuery(0x4A04, "", RecordType::A)},
};

class SilentTest : public ::testing::TestWithParam<std::tuple<SilentCase, Transport>>
{
};

TEST_P(SilentTest, NoReply)
{
    const auto& [silent, transport] = GetParam();
    const std::uint16_t port = SharedPort();
    if (transport == Transport::Udp) {
        const auto reply = UdpExchange(port, silent.Request);
        EXPECT_FALSE(reply.has_value()) << Hex(reply->Bytes);
        return;
    }
    TcpConnection connection;
    ASSERT_TRUE(connection.Connect(port));
    ASSERT_TRUE(connection.Send(WithLengthPrefix(silent.Request)));
    EXPECT_TRUE(connection.WaitClosed(3000ms)) << "the connection was not closed without reply";
}

INSTANTIATE_TEST_SUITE_P(Zone, SilentTest,
                         ::testing::Combine(::testing::ValuesIn(SilentCases),
                                            ::testing::Values(Transport::Udp, Transport::Tcp)),
                         CaseName<SilentTest::ParamType>);

// --- TCP framing -----------------------------------------------------------

const std::string WebQuery = EncodeQuery(0x4A10, "web.example.com", RecordType::A);

std::vector<std::string> Chunks(std::string_view bytes, std::size_t size)
{
    std::vector<std::string> chunks;
    for (std::size_t i = 0; i < bytes.size(); i += size)
        chunks.emplace_back(bytes.substr(i, size));
    return chunks;
}

struct FramingCase
{
    std::string Label;
    std::vector<std::string> Segments;
    bool Answered;
};

const std::vector<FramingCase> FramingCases = {
    {"PrefixSplitOverTwoSegments",
     {WithLengthPrefix(WebQuery).substr(0, 1), WithLengthPrefix(WebQuery).substr(1)},
     true},
    {"MessageInThreeByteSegments", Chunks(WithLengthPrefix(WebQuery), 3), true},
    {"BytesBeyondTheLengthInSameSegment", {WithLengthPrefix(WebQuery) + Wire("de ad be ef")}, true},
    {"PrefixZero", {Wire("00 00")}, false},
};

class TcpFramingTest : public ::testing::TestWithParam<FramingCase>
{
};

TEST_P(TcpFramingTest, OneQueryPerConnection)
{
    const FramingCase& framing = GetParam();
    TcpConnection connection;
    ASSERT_TRUE(connection.Connect(SharedPort()));
    ASSERT_TRUE(connection.SendSegments(framing.Segments, 30ms));
    if (framing.Answered) {
        ExpectReply(connection.ReadMessage(), 0x4A10, "web.example.com. IN A", WebAnswer, true);
    }
    // Answered or not, the server closes the connection after one message.
    EXPECT_TRUE(connection.WaitClosed(3000ms));
}

INSTANTIATE_TEST_SUITE_P(Zone, TcpFramingTest, ::testing::ValuesIn(FramingCases),
                         CaseName<FramingCase>);

// --- Zone transfer ---------------------------------------------------------

class ZoneTransferTest : public ::testing::Test
{
};

TEST_F(ZoneTransferTest, OverTcpFramedBySoa)
{
    const std::string soa = "example.com. 300 IN SOA ns1.example.com. hostmaster.example.com. "
                            "2024010101 3600 600 86400 300";
    const auto reply =
        TcpExchange(SharedPort(), EncodeQuery(0x4A20, "example.com", RecordType::AXFR));
    ExpectReply(reply, 0x4A20, "example.com. IN AXFR",
                {soa, "example.com. 300 IN NS ns1.example.com.",
                 "example.com. 300 IN NS ns2.example.net.", "example.com. 300 IN A 192.0.2.1",
                 "example.com. 300 IN MX 10 mail.example.com.",
                 "example.com. 300 IN MX 20 mail2.example.com.",
                 "*.example.com. 300 IN NS ns1.example.com.", soa},
                true);
}

TEST_F(ZoneTransferTest, OverUdpFormatErrorWithoutRecords)
{
    const std::uint16_t port = SharedPort();
    const auto reply =
        Exchange(Transport::Udp, port, EncodeQuery(0x4A21, "example.com", RecordType::AXFR));
    ExpectReply(reply, 0x4A21, "example.com. IN AXFR", {}, true, 1);
}

// --- Replies larger than a UDP datagram may be -----------------------------

struct SizeCase
{
    std::string Label;
    std::string Name;
    int Addresses;
    std::string Prefix;
    std::size_t FullSize; // 12 header + question + 16 per A record
};

const std::vector<SizeCase> SizeCases = {
    {"Exactly512", "ex.example.com", 30, "10.0.1.", 512},
    {"Over512", "big.example.com", 40, "10.0.0.", 673},
};

class ReplySizeTest : public ::testing::TestWithParam<std::tuple<SizeCase, Transport>>
{
};

TEST_P(ReplySizeTest, UdpCutAt512WithTruncationFlag)
{
    const auto& [size, transport] = GetParam();
    const std::uint16_t port = SharedPort();
    const auto reply = Exchange(transport, port, EncodeQuery(0x4A30, size.Name, RecordType::A));
    ASSERT_TRUE(reply.has_value());
    const auto message = Decode(*reply);
    ASSERT_TRUE(message.has_value());
    const std::vector<std::string> all = AddressLines(size.Name + ".", size.Prefix, size.Addresses);
    // The header keeps its answer count even where the records are cut.
    EXPECT_EQ(message->AnCount, size.Addresses);
    const bool cut = transport == Transport::Udp && size.FullSize > 512;
    if (!cut) {
        EXPECT_EQ(reply->size(), size.FullSize);
        EXPECT_FALSE(message->TC);
        EXPECT_TRUE(message->Complete);
        // Round robin rotates the order from request to request.
        EXPECT_EQ(Sorted(message->Records), Sorted(all)) << Joined(message->Records);
        return;
    }
    EXPECT_EQ(reply->size(), 512u);
    EXPECT_TRUE(message->TC);
    EXPECT_FALSE(message->Complete);
    // (512 - 33) / 16 records fit whole before the cut.
    EXPECT_EQ(message->Records.size(), 29u) << Joined(message->Records);
    for (const std::string& record : message->Records)
        EXPECT_NE(std::find(all.begin(), all.end(), record), all.end()) << record;
}

INSTANTIATE_TEST_SUITE_P(Zone, ReplySizeTest,
                         ::testing::Combine(::testing::ValuesIn(SizeCases),
                                            ::testing::Values(Transport::Udp, Transport::Tcp)),
                         CaseName<ReplySizeTest::ParamType>);

// --- Real resolver tools ---------------------------------------------------

struct ToolCase
{
    std::string Label;
    std::string Tool;
    std::string Options;
    std::string Note; // a line the tool must print, empty for none
};

const std::vector<ToolCase> ToolCases = {
    // dig asks over UDP, sees TC and asks again over TCP.
    {"DigRetriesOverTcp", "dig", "+time=2 +tries=1", ";; Truncated, retrying in TCP mode."},
    {"KdigOverTcp", "kdig", "+tcp +time=2 +retry=0", ""},
};

class ResolverToolTest : public ::testing::TestWithParam<ToolCase>
{
};

TEST_P(ResolverToolTest, GetsWholeLargeAnswer)
{
    const ToolCase& tool = GetParam();
    if (std::system(("command -v " + tool.Tool + " >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << tool.Tool << " is not installed";
    const std::string command = tool.Tool + " @127.0.0.1 -p " + std::to_string(SharedPort()) + " " +
                                tool.Options + " big.example.com A 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char chunk[4096];
    while (const std::size_t got = std::fread(chunk, 1, sizeof chunk, pipe))
        output.append(chunk, got);
    EXPECT_EQ(::pclose(pipe), 0) << output;

    std::vector<std::string> records;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string word; words >> word;)
            fields.push_back(word);
        if (fields.size() == 5 && fields[0] == "big.example.com." && fields[3] == "A")
            records.push_back(fields[0] + " " + fields[1] + " " + fields[2] + " A " + fields[4]);
    }
    EXPECT_EQ(Sorted(records), Sorted(AddressLines("big.example.com.", "10.0.0.", 40))) << output;
    EXPECT_NE(output.find("NOERROR"), std::string::npos) << output;
    if (!tool.Note.empty()) {
        EXPECT_NE(output.find(tool.Note), std::string::npos) << output;
    }
}

INSTANTIATE_TEST_SUITE_P(Zone, ResolverToolTest, ::testing::ValuesIn(ToolCases),
                         CaseName<ToolCase>);

// --- Forwarding to an upstream server --------------------------------------

struct ForwardCase
{
    std::string Label;
    std::string Name;
    int Count;
    int IdDelta;
    bool Answered;
};

const std::vector<ForwardCase> ForwardCases = {
    {"ValidReplyPassedOnUnchanged", "fwd.example.com", 1, 0, true},
    {"LargeReplyOver512", "fwdbig.example.com", 40, 0, true}, // cut over UDP only
    {"ReplyWithWrongIdDropped", "fwdbad.example.com", 1, 1, false},
};

class ForwardingTest : public ::testing::TestWithParam<ForwardCase>
{
};

TEST_P(ForwardingTest, OverUdp)
{
    const ForwardCase& forward = GetParam();
    const std::uint16_t port = SharedPort();
    const std::string query = EncodeQuery(0x4A40, forward.Name, RecordType::A);
    const auto reply = Exchange(Transport::Udp, port, query, 2000ms);

    const auto received = Shared().Upstream.Received();
    EXPECT_NE(std::find(received.begin(), received.end(), query), received.end())
        << "the upstream did not get the query as the client sent it";
    if (!forward.Answered) {
        EXPECT_FALSE(reply.has_value()) << Hex(*reply);
        return;
    }
    ASSERT_TRUE(reply.has_value());
    std::string expected = UpstreamReply(query, forward.Count, forward.IdDelta);
    if (expected.size() > 512) {
        expected.resize(512);
        expected[2] = static_cast<char>(expected[2] | 0x02); // TC
    }
    EXPECT_EQ(Hex(*reply), Hex(expected));
}

INSTANTIATE_TEST_SUITE_P(Zone, ForwardingTest, ::testing::ValuesIn(ForwardCases),
                         CaseName<ForwardCase>);

// A question asked over TCP goes upstream over TCP, and the reply comes back
// whole: the retry of a client whose UDP reply was cut gets everything.
TEST_P(ForwardingTest, OverTcp)
{
    const ForwardCase& forward = GetParam();
    const std::uint16_t port = SharedPort();
    const std::string query = EncodeQuery(0x4A48, forward.Name, RecordType::A);
    const auto reply = Exchange(Transport::Tcp, port, query, 2000ms);

    const auto received = Shared().Upstream.ReceivedOverTcp();
    EXPECT_NE(std::find(received.begin(), received.end(), query), received.end())
        << "the upstream did not get the query over TCP as the client sent it";
    if (!forward.Answered) {
        EXPECT_FALSE(reply.has_value()) << Hex(*reply);
        return;
    }
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(Hex(*reply), Hex(UpstreamReply(query, forward.Count, forward.IdDelta)));
}

// An upstream on ::1, asked the way the client asked: a 2,000-byte answer
// arrives whole over TCP, and cut to 512 bytes with TC over UDP.
class Ipv6UpstreamTest : public ::testing::TestWithParam<Transport>
{
};

TEST_P(Ipv6UpstreamTest, LongAnswerRelayed)
{
    constexpr std::size_t Size = 2000;
    LoopbackUpstream upstream("::1");
    if (!upstream.Bound())
        GTEST_SKIP() << "no IPv6 loopback address";
    upstream.Start([](std::string_view query) { return UpstreamReplyOfSize(query, Size); });
    OwnServer own(ZoneIni(UnusedUpstreamPort) +
                  "fwd6.example.com=^[::1]:" + std::to_string(upstream.Port()) + "\n");
    ASSERT_TRUE(own.Start()) << own.Server.Stderr();

    const std::string query = EncodeQuery(0x4A49, "fwd6.example.com", RecordType::A);
    const auto reply = Exchange(GetParam(), own.Port(), query, 2000ms);
    EXPECT_EQ(own.Server.Stop(), 0);

    ASSERT_TRUE(reply.has_value());
    std::string expected = UpstreamReplyOfSize(query, Size);
    if (GetParam() == Transport::Udp) {
        expected.resize(512);
        expected[2] = static_cast<char>(expected[2] | 0x02); // TC
        EXPECT_EQ(upstream.Datagrams().size(), 1u);
    } else {
        EXPECT_EQ(upstream.StreamMessages().size(), 1u);
    }
    EXPECT_EQ(Hex(*reply), Hex(expected));
}

INSTANTIATE_TEST_SUITE_P(Transports, Ipv6UpstreamTest,
                         ::testing::Values(Transport::Udp, Transport::Tcp),
                         [](const ::testing::TestParamInfo<Transport>& param) {
                             return TransportName(param.param);
                         });

// --- Service control through signals ---------------------------------------

bool AnswersOver(Transport transport, std::uint16_t port)
{
    const auto reply = Exchange(transport, port, WebQuery, 500ms);
    return reply && Decode(*reply) && Decode(*reply)->Records == WebAnswer;
}

bool RefusesConnections(std::uint16_t port)
{
    TcpConnection connection;
    return !connection.Connect(port) && connection.Error() == ECONNREFUSED;
}

TEST(PauseTest, PauseClosesBothListenersAndResumeOpensThem)
{
    OwnServer own;
    ASSERT_TRUE(own.Start()) << own.Server.Stderr();
    const std::uint16_t port = own.Port();
    ASSERT_TRUE(AnswersOver(Transport::Udp, port));

    ASSERT_TRUE(own.Server.Signal(SIGUSR1));
    EXPECT_TRUE(Eventually([&] { return RefusesConnections(port); }, 3000ms))
        << "TCP still accepted while paused";
    EXPECT_FALSE(UdpExchange(port, WebQuery).has_value()) << "UDP answered while paused";

    ASSERT_TRUE(own.Server.Signal(SIGUSR1));
    EXPECT_TRUE(Eventually([&] { return AnswersOver(Transport::Udp, port); }, 3000ms));
    EXPECT_TRUE(AnswersOver(Transport::Tcp, port));
    EXPECT_EQ(own.Server.Stop(), 0);
}

TEST(PauseTest, PauseLetsActiveWorkersFinish)
{
    OwnServer own;
    ASSERT_TRUE(own.Start()) << own.Server.Stderr();
    const std::uint16_t port = own.Port();
    const int idleDescriptors = own.Server.OpenDescriptors();

    // A connection the server has accepted but whose query has not come yet.
    TcpConnection connection;
    ASSERT_TRUE(connection.Connect(port));
    ASSERT_TRUE(Eventually([&] { return own.Server.OpenDescriptors() > idleDescriptors; }, 3000ms))
        << "the connection was not accepted";

    ASSERT_TRUE(own.Server.Signal(SIGUSR1));
    ASSERT_TRUE(Eventually([&] { return RefusesConnections(port); }, 3000ms));
    ASSERT_TRUE(connection.Send(WithLengthPrefix(WebQuery)));
    ExpectReply(connection.ReadMessage(), 0x4A10, "web.example.com. IN A", WebAnswer, true);

    ASSERT_TRUE(own.Server.Signal(SIGUSR1));
    EXPECT_TRUE(Eventually([&] { return AnswersOver(Transport::Tcp, port); }, 3000ms));
    EXPECT_EQ(own.Server.Stop(), 0);
}

std::optional<std::string> SoaLine(Transport transport, std::uint16_t port)
{
    const auto reply =
        Exchange(transport, port, EncodeQuery(0x4A50, "example.com", RecordType::SOA));
    const auto message = reply ? Decode(*reply) : std::nullopt;
    if (!message || message->Records.size() != 1)
        return std::nullopt;
    return message->Records.front();
}

TEST(ReloadTest, HangupReloadsChangedAuthoritySettings)
{
    OwnServer own;
    ASSERT_TRUE(own.Start()) << own.Server.Stderr();
    const std::uint16_t port = own.Port();
    const std::string before = "example.com. 300 IN SOA ns1.example.com. hostmaster.example.com. "
                               "2024010101 3600 600 86400 300";
    const std::string after = "example.com. 300 IN SOA ns1.example.com. hostmaster.example.com. "
                              "2024020202 3600 600 86400 300";
    EXPECT_EQ(SoaLine(Transport::Udp, port), before);

    own.Folder.Write("velmora.INI", ZoneIni(UnusedUpstreamPort, "2024020202"));
    // Move the time stamp clearly past the old one, whatever the file
    // system's time resolution.
    struct stat status
    {
    };
    ASSERT_EQ(::stat(own.Ini.c_str(), &status), 0);
    const timespec times[2] = {status.st_atim, {status.st_mtim.tv_sec + 2, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, own.Ini.c_str(), times, 0), 0);

    // The settings are not read at every query: only the change check loads them.
    EXPECT_EQ(SoaLine(Transport::Udp, port), before);
    ASSERT_TRUE(own.Server.Signal(SIGHUP));
    EXPECT_TRUE(Eventually([&] { return SoaLine(Transport::Udp, port) == after; }, 3000ms));
    EXPECT_EQ(SoaLine(Transport::Tcp, port), after);
    EXPECT_EQ(own.Server.Stop(), 0);
}

// --- Start and end of the process -------------------------------------------

struct SignalCase
{
    std::string Label;
    int Signal;
};

class ExitSignalTest : public ::testing::TestWithParam<SignalCase>
{
};

TEST_P(ExitSignalTest, EndsWithStatusZero)
{
    OwnServer own;
    ASSERT_TRUE(own.Start()) << own.Server.Stderr();
    ASSERT_TRUE(own.Server.Signal(GetParam().Signal));
    EXPECT_EQ(own.Server.WaitExit(5000ms), 0);
}

INSTANTIATE_TEST_SUITE_P(Process, ExitSignalTest,
                         ::testing::Values(SignalCase{"Term", SIGTERM},
                                           SignalCase{"Interrupt", SIGINT}),
                         CaseName<SignalCase>);

struct OptionCase
{
    std::string Label;
    std::string Option;
    std::string Expected; // text the output must hold
};

class CommandLineTest : public ::testing::TestWithParam<OptionCase>
{
};

TEST_P(CommandLineTest, PrintsAndEnds)
{
    ServerProcess process;
    ASSERT_TRUE(process.Spawn({GetParam().Option}));
    EXPECT_EQ(process.WaitExit(5000ms), 0);
    EXPECT_NE(process.Stdout().find(GetParam().Expected), std::string::npos) << process.Stdout();
}

INSTANTIATE_TEST_SUITE_P(Process, CommandLineTest,
                         ::testing::Values(OptionCase{"Help", "--help", "--headless"},
                                           OptionCase{"Version", "--version",
                                                      "Velmora " +
                                                          std::string(shell::VersionText)}),
                         CaseName<OptionCase>);

struct OccupiedCase
{
    std::string Label;
    int SocketType;
    std::string Transport;
};

// The base name of this test program, as /proc tells it to the server.
std::string OwnProgramName()
{
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::string first;
    std::getline(cmdline, first, '\0');
    return first.substr(first.rfind('/') + 1);
}

class BindFailedTest : public ::testing::TestWithParam<OccupiedCase>
{
};

TEST_P(BindFailedTest, ReportsAndEndsWithStatusOne)
{
    const std::uint16_t port = FreePort();
    const int holder = ::socket(AF_INET, GetParam().SocketType | SOCK_CLOEXEC, 0);
    ASSERT_NE(holder, -1);
    const sockaddr_in address = Loopback(port);
    ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    if (GetParam().SocketType == SOCK_STREAM) {
        ASSERT_EQ(::listen(holder, 5), 0);
    }

    TempFolder folder;
    ServerProcess process;
    ASSERT_TRUE(process.Spawn({"--headless", "--listen", "127.0.0.1:" + std::to_string(port),
                               "--ini", folder.Write("velmora.INI", ZoneIni(UnusedUpstreamPort))}));
    EXPECT_EQ(process.WaitExit(5000ms), 1);
    // The reason follows the first line: the address, the transport that
    // failed, and the process that holds the port (this test).
    const std::string expected = "Velmora Error: Bind failed\n127.0.0.1:" + std::to_string(port) +
                                 " (" + GetParam().Transport +
                                 ") is in use by another program: " + OwnProgramName() +
                                 " (process " + std::to_string(::getpid()) + ").\n";
    EXPECT_NE(process.Stderr().find(expected), std::string::npos)
        << process.Stderr() << "\nwanted:\n"
        << expected;
    EXPECT_NE(process.Stderr().find("--listen ADDRESS:PORT"), std::string::npos)
        << process.Stderr();
    EXPECT_EQ(process.Stdout().find("listening"), std::string::npos) << process.Stdout();
    ::close(holder);
}

INSTANTIATE_TEST_SUITE_P(Process, BindFailedTest,
                         ::testing::Values(OccupiedCase{"UdpPortTaken", SOCK_DGRAM, "UDP"},
                                           OccupiedCase{"TcpPortTaken", SOCK_STREAM, "TCP"}),
                         CaseName<OccupiedCase>);

TEST(SingleCopyTest, SecondStartForSameIniEndsAtOnce)
{
    OwnServer own;
    ASSERT_TRUE(own.Start()) << own.Server.Stderr();

    // On a port of its own, so that only the one-copy rule can stop it. It
    // says why it ends, with the INI file's absolute path, and ends with
    // status 3; a relative --ini names the same file.
    const std::uint16_t otherPort = FreePort();
    const std::string folder = own.Ini.substr(0, own.Ini.rfind('/'));
    ServerProcess second;
    ASSERT_TRUE(second.Spawn({"--headless", "--listen", "127.0.0.1:" + std::to_string(otherPort),
                              "--ini", folder + "/./velmora.INI"}));
    EXPECT_EQ(second.WaitExit(3000ms), 3);
    EXPECT_EQ(second.Stdout(), "");
    EXPECT_EQ(second.Stderr(), "Velmora Error: Velmora is already running for the INI file " +
                                   std::filesystem::canonical(own.Ini).string() + "\n");
    EXPECT_FALSE(UdpExchange(otherPort, WebQuery).has_value());

    EXPECT_TRUE(AnswersOver(Transport::Udp, own.Port()));
    EXPECT_TRUE(AnswersOver(Transport::Tcp, own.Port()));
    EXPECT_EQ(own.Server.Stop(), 0);
}

TEST(SingleCopyTest, CopiesForOtherIniFilesRunSideBySide)
{
    OwnServer first;
    OwnServer second;
    ASSERT_TRUE(first.Start()) << first.Server.Stderr();
    ASSERT_TRUE(second.Start()) << second.Server.Stderr();
    EXPECT_TRUE(AnswersOver(Transport::Udp, first.Port()));
    EXPECT_TRUE(AnswersOver(Transport::Udp, second.Port()));
}

TEST(SingleCopyTest, KilledCopyLeavesNoStaleLock)
{
    OwnServer own;
    ASSERT_TRUE(own.Start()) << own.Server.Stderr();
    ASSERT_TRUE(own.Server.Signal(SIGKILL));
    ASSERT_EQ(own.Server.WaitExit(5000ms), 128 + SIGKILL);

    ServerProcess again;
    ASSERT_TRUE(again.StartServing(own.Ini)) << again.Stdout() << again.Stderr();
    EXPECT_TRUE(AnswersOver(Transport::Udp, again.Port()));
}

// --- Load: the worker limit and idle connections ----------------------------

constexpr int WorkerLimit = 1024;

// Opens connections in small batches, each batch no bigger than the listen
// queue, and waits until the server has accepted every one of them.
bool OpenIdleConnections(ServerProcess& server, int count, std::vector<TcpConnection>& out)
{
    const int baseline = server.OpenDescriptors();
    while (static_cast<int>(out.size()) < count) {
        for (int i = 0; i < 4 && static_cast<int>(out.size()) < count; ++i) {
            TcpConnection connection;
            if (!connection.Connect(server.Port()))
                return false;
            out.push_back(std::move(connection));
        }
        const int wanted = baseline + static_cast<int>(out.size());
        if (!Eventually([&] { return server.OpenDescriptors() >= wanted; }, 3000ms, 1ms))
            return false;
    }
    return true;
}

TEST(LoadTest, WorkerLimitDropsRequestsUntilWorkersFinish)
{
    // The test and the server (which inherits the limit) each hold over a
    // thousand sockets.
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    const rlim_t wanted = 4096;
    if (files.rlim_cur < wanted) {
        if (files.rlim_max != RLIM_INFINITY && files.rlim_max < wanted)
            GTEST_SKIP() << "RLIMIT_NOFILE hard limit " << files.rlim_max << " is too low";
        files.rlim_cur = wanted;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    }
    OwnServer own;
    ASSERT_TRUE(own.Start()) << own.Server.Stderr();
    const std::uint16_t port = own.Port();

    const auto start = Clock::now();
    std::vector<TcpConnection> idle;
    ASSERT_TRUE(OpenIdleConnections(own.Server, WorkerLimit, idle))
        << "only " << idle.size() << " connections were accepted";
    // Idle connections are closed by the server after 10 s; the checks below
    // must be done well before.
    ASSERT_LT(Clock::now() - start, 6s) << "opening the connections took too long";

    TcpConnection overLimit;
    ASSERT_TRUE(overLimit.Connect(port));
    EXPECT_TRUE(overLimit.WaitClosed(2000ms)) << "a connection over the limit was not closed";
    EXPECT_FALSE(UdpExchange(port, WebQuery).has_value()) << "a query over the limit was answered";

    idle.clear();
    EXPECT_TRUE(Eventually([&] { return AnswersOver(Transport::Udp, port); }, 5000ms));
    EXPECT_TRUE(AnswersOver(Transport::Tcp, port));
    EXPECT_EQ(own.Server.Stop(), 0);
}

// Kilobytes of address space the process has mapped; 0 when unknown.
std::uint64_t MappedKilobytes(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string word;
    while (status >> word) {
        if (word == "VmSize:") {
            std::uint64_t kilobytes = 0;
            status >> kilobytes;
            return kilobytes;
        }
    }
    return 0;
}

// A worker that cannot have a thread (a thread or memory limit) drops its
// request like one beyond the worker limit, and the listeners stay armed:
// once threads can be had again, both transports answer.
TEST(LoadTest, RequestWithoutThreadIsDroppedAndServiceRecovers)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's runtime needs address space beyond the cap";
#endif
    OwnServer own;
    ASSERT_TRUE(own.Start()) << own.Server.Stderr();
    const std::uint16_t port = own.Port();
    const pid_t pid = own.Server.Pid();

    // The address space of the fresh server (no thread made yet) is capped
    // just above what it has mapped: no thread stack fits. A limit on
    // threads (RLIMIT_NPROC) would do the same, but does not bind root.
    rlimit before{};
    ASSERT_EQ(::prlimit(pid, RLIMIT_AS, nullptr, &before), 0);
    const std::uint64_t mapped = MappedKilobytes(pid);
    ASSERT_GT(mapped, 0u);
    rlimit capped = before;
    capped.rlim_cur = static_cast<rlim_t>((mapped + 64) * 1024);
    ASSERT_EQ(::prlimit(pid, RLIMIT_AS, &capped, nullptr), 0);
    for (int round = 0; round < 3; ++round) {
        EXPECT_FALSE(UdpExchange(port, WebQuery, 300ms).has_value()) << round;
        TcpConnection refused;
        ASSERT_TRUE(refused.Connect(port));
        EXPECT_TRUE(refused.WaitClosed(2000ms)) << round;
    }

    ASSERT_EQ(::prlimit(pid, RLIMIT_AS, &before, nullptr), 0);
    EXPECT_TRUE(AnswersOver(Transport::Udp, port));
    EXPECT_TRUE(AnswersOver(Transport::Tcp, port));
    EXPECT_EQ(own.Server.Stop(), 0);
}

TEST(LoadTest, IdleConnectionsCostNoCpu)
{
    OwnServer own;
    ASSERT_TRUE(own.Start()) << own.Server.Stderr();
    std::vector<TcpConnection> idle;
    ASSERT_TRUE(OpenIdleConnections(own.Server, 50, idle));
    std::this_thread::sleep_for(200ms);

    const auto before = own.Server.CpuTime();
    std::this_thread::sleep_for(2s);
    const auto used = own.Server.CpuTime() - before;
    EXPECT_LT(used, 50ms) << "50 idle connections took " << used.count() << " µs of CPU in 2 s";
    EXPECT_TRUE(AnswersOver(Transport::Tcp, own.Port()));
}

TEST(LoadTest, SilentConnectionClosedAfterTenSecondsWhileUdpIsServed)
{
    OwnServer own;
    ASSERT_TRUE(own.Start()) << own.Server.Stderr();
    TcpConnection silent;
    ASSERT_TRUE(silent.Connect(own.Port()));
    const auto start = Clock::now();

    int served = 0;
    int asked = 0;
    bool closed = false;
    while (!closed && Clock::now() - start < 14s) {
        ++asked;
        served += AnswersOver(Transport::Udp, own.Port()) ? 1 : 0;
        closed = silent.WaitClosed(500ms);
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    ASSERT_TRUE(closed) << "still open after " << elapsed.count() << " ms";
    EXPECT_GE(elapsed, 9000ms);
    EXPECT_LE(elapsed, 12000ms);
    EXPECT_EQ(served, asked) << "UDP queries went unanswered meanwhile";
}

} // namespace
} // namespace velmora::e2e
