// The resolver worker fills the request context from the service's state
// before the engine runs: the request count that rotates address lists, this
// machine's host name that PTR questions answer, and the running flag that
// ends a forwarding wait when the service stops. Each case asks a running
// service on 127.0.0.1 over UDP, so a value the worker leaves out shows in
// the reply.
#include "service/ResolverWorker.h"

#include "service/ServiceControl.h"
#include "service/ServiceState.h"
#include "support/common/DnsTestClient.h"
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

} // namespace
} // namespace velmora::service
