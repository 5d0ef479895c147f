// The resolver worker fills the request context from the service's state
// before the engine runs: the request count that rotates address lists, this
// machine's host name that PTR questions answer, and the running flag that
// ends a forwarding wait when the service stops. Each case asks a running
// service on 127.0.0.1 (over UDP, and over TCP where forwarding takes the
// client's transport), so a value the worker leaves out shows in the reply.
#include "service/ResolverWorker.h"

#include "service/ServiceControl.h"
#include "service/ServiceState.h"
#include "support/common/DnsTestClient.h"
#include "support/common/LoopbackUpstream.h"
#include "support/common/Notation.h"
#include "support/common/Printers.h"
#include "support/common/Sockets.h"
#include "support/platform/MessagePump.h"
#include "support/service/ServiceFixture.h"

#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace velmora::service {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using velmora::test::PrintTo;

constexpr std::string_view ZoneIni = "[Common Domain Authority]\n"
                                     "NS=ns1.example.com\n"
                                     "Hostmaster=admin@example.com\n"
                                     "SOANumbers=2024010101,3600,600,86400,300\n"
                                     "[Private Domain Authoruty]\n"
                                     "rr.example.com=10.0.0.1,10.0.0.2,10.0.0.3@\n";

struct WorkerCase
{
    const char* Name;
    // The service's request count before the question; the worker answers
    // with the count after its own request is counted in.
    std::uint32_t RequestCount;
    // This machine's host name as the service knows it.
    const char* LocalHostName;
    const char* QName;
    std::uint16_t QType;
    std::vector<std::string> Records;
};

class ResolverWorkerTest : public test::ServiceFixture,
                           public ::testing::WithParamInterface<WorkerCase>
{
};

TEST_P(ResolverWorkerTest, AnswersWithTheServiceStateOfItsRequest)
{
    const WorkerCase& c = GetParam();
    ini_->Write(ZoneIni);
    ServiceStartup(window_);
    ASSERT_TRUE(IsListening());
    ServiceState().RequestCount = c.RequestCount;
    ServiceState().LocalHostName = c.LocalHostName;

    const int client = Keep(test::BindUdp(0));
    ASSERT_NE(client, -1);
    test::SendTo(client, test::EncodeQuery(0x4242, c.QName, c.QType), Port());
    const std::optional<std::string> reply = test::ReceiveDatagram(client, 3000ms);
    ASSERT_TRUE(reply.has_value());
    const auto message = test::Decode(*reply);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->Records, c.Records);
}

const WorkerCase WorkerCases[] = {
    {"FirstRequestStartsAtTheLastItem",
     0,
     "localhost",
     "rr.example.com",
     test::RecordType::A,
     {"rr.example.com. 300 IN A 10.0.0.3", "rr.example.com. 300 IN A 10.0.0.1",
      "rr.example.com. 300 IN A 10.0.0.2"}},
    {"SecondRequestGivesTheWrittenOrder",
     1,
     "localhost",
     "rr.example.com",
     test::RecordType::A,
     {"rr.example.com. 300 IN A 10.0.0.1", "rr.example.com. 300 IN A 10.0.0.2",
      "rr.example.com. 300 IN A 10.0.0.3"}},
    {"ThirdRequestRotatesOneFurther",
     2,
     "localhost",
     "rr.example.com",
     test::RecordType::A,
     {"rr.example.com. 300 IN A 10.0.0.2", "rr.example.com. 300 IN A 10.0.0.3",
      "rr.example.com. 300 IN A 10.0.0.1"}},
    {"OwnAddressAnswersWithThePrimaryNameServer",
     0,
     "127.0.0.2",
     "2.0.0.127.in-addr.arpa",
     test::RecordType::PTR,
     {"2.0.0.127.in-addr.arpa. 300 IN PTR ns1.example.com."}},
    {"OtherAddressHasNoName", 0, "127.0.0.3", "2.0.0.127.in-addr.arpa", test::RecordType::PTR, {}},
};

INSTANTIATE_TEST_SUITE_P(Context, ResolverWorkerTest, ::testing::ValuesIn(WorkerCases),
                         test::CaseName<WorkerCase>);

// A worker waiting for an upstream server that never answers ends its wait
// as soon as the service stops with terminate, instead of waiting the whole
// forwarding time out.
using ForwardingWorkerTest = test::ServiceFixture;

TEST_F(ForwardingWorkerTest, StopEndsTheWaitForADeadUpstream)
{
    // A dead upstream: a loopback socket that reads and drops.
    const int upstream = Keep(test::BindUdp(0));
    ASSERT_NE(upstream, -1);
    ini_->Write(std::string(ZoneIni) +
                "fwd.example.com=^127.0.0.1:" + std::to_string(test::LocalPort(upstream)) + "\n");
    ServiceStartup(window_);
    ASSERT_TRUE(IsListening());

    const int client = Keep(test::BindUdp(0));
    ASSERT_NE(client, -1);
    test::SendTo(client, test::EncodeQuery(0x4243, "fwd.example.com", test::RecordType::A), Port());
    // The worker has sent the question on and waits for the reply.
    ASSERT_TRUE(test::PumpUntil([&] {
        char buffer[512];
        return ::recv(upstream, buffer, sizeof buffer, MSG_DONTWAIT) > 0;
    }));
    ASSERT_EQ(ActiveWorkerCount(), 1);

    const auto start = Clock::now();
    StopService(true);
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_EQ(ActiveWorkerCount(), 0);
}

TEST_F(ForwardingWorkerTest, StopEndsTheTcpWaitForADeadUpstream)
{
    // A dead upstream over TCP: it accepts and reads the question, and never
    // answers.
    test::LoopbackUpstream upstream;
    ASSERT_TRUE(upstream.Bound());
    upstream.Start();
    ini_->Write(std::string(ZoneIni) +
                "fwd.example.com=^127.0.0.1:" + std::to_string(upstream.Port()) + "\n");
    ServiceStartup(window_);
    ASSERT_TRUE(IsListening());

    const int client = Connection();
    ASSERT_NE(client, -1);
    test::SendFramed(client, test::EncodeQuery(0x4243, "fwd.example.com", test::RecordType::A));
    // The worker has asked the upstream and waits for the reply.
    ASSERT_TRUE(test::PumpUntil([&] { return !upstream.StreamMessages().empty(); }));
    ASSERT_EQ(ActiveWorkerCount(), 1);

    const auto start = Clock::now();
    StopService(true);
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_EQ(ActiveWorkerCount(), 0);
}

// The upstream's answer to `query`: its ID and question, and one record of
// type NULL that fills the reply up to `size` bytes.
std::string AnswerOfSize(std::string_view query, std::size_t size)
{
    std::string reply(query.substr(0, 2));
    reply += test::Wire("81 80 00 01 00 01 00 00 00 00");
    reply += query.substr(12);
    reply += test::Wire("c0 0c 00 0a 00 01 00 00 00 3c");
    const std::size_t data = size - reply.size() - 2;
    reply.push_back(static_cast<char>(data >> 8));
    reply.push_back(static_cast<char>(data & 0xFF));
    reply.append(data, '\xAB');
    return reply;
}

struct RelayCase
{
    const char* Name;
    const char* Upstream; // the upstream's address
    const char* Item;     // the entry's item, "{P}" for the upstream's port
    bool Udp;
};

class ForwardedReplyTest : public test::ServiceFixture,
                           public ::testing::WithParamInterface<RelayCase>
{
};

// A 2,000-byte upstream answer reaches a client that asks over TCP whole,
// through the worker; over UDP it is cut to 512 bytes with TC, which sends
// the client to TCP.
TEST_P(ForwardedReplyTest, LongAnswerWholeOverTcpCutOverUdp)
{
    const RelayCase& c = GetParam();
    constexpr std::size_t Size = 2000;
    test::LoopbackUpstream upstream(c.Upstream);
    if (!upstream.Bound() && std::string_view(c.Upstream) == "::1")
        GTEST_SKIP() << "no IPv6 loopback address";
    ASSERT_TRUE(upstream.Bound());
    upstream.Start([](std::string_view query) { return AnswerOfSize(query, Size); });
    std::string item = c.Item;
    item.replace(item.find("{P}"), 3, std::to_string(upstream.Port()));
    ini_->Write(std::string(ZoneIni) + "fwd.example.com=^" + item + "\n");
    ServiceStartup(window_);
    ASSERT_TRUE(IsListening());

    const std::string query = test::EncodeQuery(0x4244, "fwd.example.com", test::RecordType::A);
    std::optional<std::string> reply;
    if (c.Udp) {
        const int client = Keep(test::BindUdp(0));
        ASSERT_NE(client, -1);
        test::SendTo(client, query, Port());
        reply = test::ReceiveDatagram(client, 3000ms);
    } else {
        const int client = Connection();
        ASSERT_NE(client, -1);
        test::SendFramed(client, query);
        reply = test::ReceiveFramed(client, 3000ms);
    }
    upstream.Stop();

    ASSERT_TRUE(reply.has_value());
    std::string expected = AnswerOfSize(query, Size);
    if (c.Udp) {
        expected.resize(512);
        expected[2] = static_cast<char>(expected[2] | 0x02); // TC
    }
    EXPECT_EQ(test::Hex(*reply), test::Hex(expected));
    // The question goes upstream the way the client asked it.
    EXPECT_EQ(upstream.Datagrams().size(), c.Udp ? 1u : 0u);
    EXPECT_EQ(upstream.StreamMessages().size(), c.Udp ? 0u : 1u);
}

const RelayCase RelayCases[] = {
    {"Ipv4OverTcp", "127.0.0.1", "127.0.0.1:{P}", false},
    {"Ipv6OverTcp", "::1", "[::1]:{P}", false},
    {"Ipv4OverUdp", "127.0.0.1", "127.0.0.1:{P}", true},
    {"Ipv6OverUdp", "::1", "[::1]:{P}", true},
};

INSTANTIATE_TEST_SUITE_P(Upstreams, ForwardedReplyTest, ::testing::ValuesIn(RelayCases),
                         test::CaseName<RelayCase>);

} // namespace
} // namespace velmora::service
