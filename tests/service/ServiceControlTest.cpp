// Service control on the loopback interface: start-up, queries served over
// UDP and TCP while the main thread handles messages, pause and resume, the
// settings reload rules, stopping with and without terminating the workers,
// the worker limit, and socket events that start no worker.
//
// Each case listens on 127.0.0.1 at a port that was free a moment before, with
// a hidden window that hands socket events to HandleSocketEvent as the shell's
// window does, and a small zone in a temporary INI file.
#include "service/ServiceControl.h"

#include "config/AuthoritySettings.h"
#include "net/SocketLayer.h"
#include "net/WorkerThread.h"
#include "platform/MainThread.h"
#include "platform/MessageLayer.h"
#include "service/ResolverWorker.h"
#include "service/ServiceState.h"
#include "support/common/DnsTestClient.h"
#include "support/common/Notation.h"
#include "support/common/Printers.h"
#include "support/common/Sockets.h"
#include "support/config/TempIni.h"
#include "support/platform/MessagePump.h"
#include "support/service/ServiceFixture.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velmora::service {
namespace {

using net::NoSocket;
using net::TThread;

using velmora::test::CaseName;
using velmora::test::FreePort;
using velmora::test::Loopback;
using velmora::test::OwnedSocket;
using velmora::test::PrintTo;
using velmora::test::PumpUntil;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::ClosedByServer;
using test::Hex;
using test::ReceiveDatagram;
using test::ReceiveFramed;
using test::SendFramed;
using test::SendTo;
using test::TempIni;
using test::Wire;

constexpr std::string_view CommonIni = "[Common Domain Authority]\n"
                                       "NS=ns1.example.com\n"
                                       "Hostmaster=admin@example.com\n";
constexpr std::string_view ZoneIni = "[Private Domain Authoruty]\n"
                                     "web.example.com=1.2.3.4@\n";
constexpr std::string_view FirstSoa = "SOANumbers=2024010101,3600,600,86400,300\n";
constexpr std::string_view SecondSoa = "SOANumbers=2024020202,3600,600,86400,300\n";
constexpr std::int32_t FirstSerial = 2024010101;
constexpr std::int32_t SecondSerial = 2024020202;

std::string IniWith(std::string_view soaLine)
{
    return std::string(CommonIni) + std::string(soaLine) + std::string(ZoneIni);
}

constexpr std::string_view WebQuestion = "03 'web' 07 'example' 03 'com' 00 00 01 00 01";

// web.example.com A with the given ID (notation of two bytes), RD set.
std::string Query(std::string_view id)
{
    return Wire(std::string(id) + " 01 00 00 01 00 00 00 00 00 00" + std::string(WebQuestion));
}

// Its answer: QR, AA and RD; web.example.com 300 IN A 1.2.3.4.
std::string Answer(std::string_view id)
{
    return Wire(std::string(id) + " 85 00 00 01 00 01 00 00 00 00" + std::string(WebQuestion) +
                " c0 0c 00 01 00 01 00 00 01 2c 00 04 01 02 03 04");
}

sockaddr_in LocalAddress(int socket)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    return address;
}

// Connections waiting in a listener's queue, not accepted yet; -1 when that
// cannot be told.
int WaitingConnections(int listener)
{
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return -1;
    return static_cast<int>(info.tcpi_unacked);
}

std::int32_t LoadedSerial()
{
    const auto settings = config::CurrentAuthoritySettings();
    return settings ? settings->Serial : 0;
}

class ServiceControlTest : public test::ServiceFixture
{
protected:
    void SetUp() override
    {
        ServiceFixture::SetUp();
        ini_->Write(IniWith(FirstSoa));
    }

    // Handles messages until a worker has counted itself in and taken the
    // waiting connection from the listener.
    static bool WorkerHoldsConnection()
    {
        return PumpUntil(
            [] { return ActiveWorkerCount() == 1 && WaitingConnections(TcpListener()) == 0; });
    }
};

// ---------------------------------------------------------------------------
// Start-up

TEST_F(ServiceControlTest, StartupOpensBothListeners)
{
    EXPECT_FALSE(IsListening());
    EXPECT_EQ(ActiveWorkerCount(), 0);

    ServiceStartup(window_);
    ASSERT_TRUE(IsListening());
    const TServiceState& state = ServiceState();
    EXPECT_TRUE(state.Running);
    EXPECT_EQ(ActiveWorkerCount(), 0);
    EXPECT_EQ(LoadedSerial(), FirstSerial);
    for (const int listener : {TcpListener(), UdpListener()}) {
        ASSERT_NE(listener, NoSocket);
        const sockaddr_in bound = LocalAddress(listener);
        EXPECT_EQ(ntohs(bound.sin_port), Port());
        EXPECT_EQ(ntohl(bound.sin_addr.s_addr), INADDR_LOOPBACK);
    }
}

struct TransportCase
{
    const char* Name;
    bool Udp;
};

class ServiceQueryTest : public ServiceControlTest,
                         public ::testing::WithParamInterface<TransportCase>
{
};

TEST_P(ServiceQueryTest, QueryIsAnsweredWhileMainThreadPumps)
{
    ServiceStartup(window_);
    ASSERT_TRUE(IsListening());

    std::optional<std::string> reply;
    if (GetParam().Udp) {
        const int client = test::BindUdp(0);
        Keep(client);
        SendTo(client, Query("12 34"), Port());
        sockaddr_in from{};
        reply = ReceiveDatagram(client, 3000ms, &from);
        // The reply leaves from the address and port the query went to.
        EXPECT_EQ(ntohs(from.sin_port), Port());
        EXPECT_EQ(ntohl(from.sin_addr.s_addr), INADDR_LOOPBACK);
    } else {
        const int client = Connection();
        ASSERT_NE(client, -1);
        SendFramed(client, Query("12 34"));
        reply = ReceiveFramed(client, 3000ms);
    }
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(Hex(*reply), Hex(Answer("12 34")));
    EXPECT_TRUE(PumpUntil([] { return ActiveWorkerCount() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Transports, ServiceQueryTest,
                         ::testing::ValuesIn(std::vector<TransportCase>{{"Udp", true},
                                                                        {"Tcp", false}}),
                         CaseName<TransportCase>);

// ---------------------------------------------------------------------------
// Several listen addresses

sockaddr_in6 Ipv6Loopback(std::uint16_t port)
{
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(port);
    return address;
}

// A socket of the type on [::1]:port (and listening, for TCP); -1 when it
// cannot be bound. TCP uses address reuse, which a closed connection's wait
// state lets pass and a listener does not; UDP goes without, which any
// socket on the port blocks.
int BindIpv6Loopback(int type, std::uint16_t port)
{
    const int handle = ::socket(AF_INET6, type | SOCK_CLOEXEC, 0);
    const int reuse = type == SOCK_STREAM ? 1 : 0;
    ::setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    const sockaddr_in6 address = Ipv6Loopback(port);
    if (::bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        (type == SOCK_STREAM && ::listen(handle, 1) != 0)) {
        ::close(handle);
        return -1;
    }
    return handle;
}

class ListenAddressesTest : public ServiceControlTest
{
protected:
    void SetUp() override
    {
        ServiceControlTest::SetUp();
        if (!net::MachineHasIpv6())
            GTEST_SKIP() << "this machine has no IPv6";
        ServiceState().ListenAddresses = {{"127.0.0.1", Port()}, {"::1", Port()}};
    }

    // Asks over UDP at [::1] while the main thread pumps.
    std::optional<std::string> AskIpv6(std::string_view id)
    {
        const int client = Keep(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        const sockaddr_in6 server = Ipv6Loopback(Port());
        const std::string query = Query(id);
        ::sendto(client, query.data(), query.size(), 0, reinterpret_cast<const sockaddr*>(&server),
                 sizeof server);
        return ReceiveDatagram(client, 3000ms);
    }
};

TEST_F(ListenAddressesTest, EveryAddressIsServedPausedAndResumedTogether)
{
    ServiceStartup(window_);
    ASSERT_TRUE(IsListening());
    ASSERT_EQ(ServiceState().Listeners.size(), 2u);
    EXPECT_EQ(ServiceState().BindFailure, TListenAddress{});

    const int ipv4 = Keep(test::BindUdp(0));
    SendTo(ipv4, Query("00 04"), Port());
    EXPECT_EQ(Hex(ReceiveDatagram(ipv4, 3000ms).value_or("none")), Hex(Answer("00 04")));
    EXPECT_EQ(Hex(AskIpv6("00 06").value_or("none")), Hex(Answer("00 06")));
    // A TCP connection to the second pair is served as well.
    const int connection = Keep(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in6 server = Ipv6Loopback(Port());
    ASSERT_EQ(::connect(connection, reinterpret_cast<const sockaddr*>(&server), sizeof server), 0);
    SendFramed(connection, Query("00 07"));
    EXPECT_EQ(Hex(ReceiveFramed(connection, 3000ms).value_or("none")), Hex(Answer("00 07")));
    EXPECT_TRUE(PumpUntil([] { return ActiveWorkerCount() == 0; }));

    // A pause closes every listener: each port may be bound again.
    StopService(true);
    EXPECT_TRUE(ServiceState().Listeners.empty());
    for (const int type : {SOCK_STREAM, SOCK_DGRAM}) {
        const int again = BindIpv6Loopback(type, Port());
        EXPECT_NE(again, -1) << type;
        ::close(again);
    }
    StartService();
    ASSERT_TRUE(IsListening());
    EXPECT_EQ(ServiceState().Listeners.size(), 2u);
    EXPECT_EQ(Hex(AskIpv6("00 08").value_or("none")), Hex(Answer("00 08")));
}

TEST_F(ListenAddressesTest, OneAddressThatCannotBeOpenedOpensNone)
{
    const int taken = Keep(BindIpv6Loopback(SOCK_DGRAM, Port()));
    ASSERT_NE(taken, -1);
    ServiceStartup(window_);
    EXPECT_FALSE(IsListening());
    EXPECT_TRUE(ServiceState().Listeners.empty());
    EXPECT_EQ(ServiceState().BindFailure, (TListenAddress{"::1", Port()}));
    // The IPv4 pair opened before it is closed again.
    OwnedSocket ipv4(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = Loopback(Port());
    EXPECT_EQ(::bind(ipv4.Handle, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
}

// ---------------------------------------------------------------------------
// Pause, resume and reload

TEST_F(ServiceControlTest, StopWhenNotListeningChangesNothing)
{
    // Not started: a stop without terminate does not set Running.
    SetRunning(false);
    StopService(false);
    EXPECT_FALSE(ServiceState().Running);
    EXPECT_FALSE(IsListening());

    // Paused with terminate false: a stop with terminate does not clear it.
    ServiceStartup(window_);
    ASSERT_TRUE(IsListening());
    StopService(false);
    EXPECT_FALSE(IsListening());
    EXPECT_TRUE(ServiceState().Running);
    EXPECT_EQ(TcpListener(), NoSocket);
    EXPECT_EQ(UdpListener(), NoSocket);
    StopService(true);
    EXPECT_TRUE(ServiceState().Running);
    EXPECT_FALSE(IsListening());
}

TEST_F(ServiceControlTest, StartWhileListeningKeepsListenersAndSettings)
{
    ServiceStartup(window_);
    ASSERT_TRUE(IsListening());
    const int tcp = TcpListener();
    const int udp = UdpListener();

    ini_->Write(IniWith(SecondSoa));
    StartService();
    EXPECT_TRUE(IsListening());
    EXPECT_EQ(TcpListener(), tcp);
    EXPECT_EQ(UdpListener(), udp);
    EXPECT_EQ(LoadedSerial(), FirstSerial);

    ReloadIfListening();
    EXPECT_EQ(LoadedSerial(), SecondSerial);
}

TEST_F(ServiceControlTest, ReloadWhilePausedWaitsForNextStart)
{
    ServiceStartup(window_);
    ASSERT_TRUE(IsListening());
    StopService(true);
    ASSERT_FALSE(IsListening());

    ini_->Write(IniWith(SecondSoa));
    ReloadIfListening();
    EXPECT_EQ(LoadedSerial(), FirstSerial);

    StartService();
    EXPECT_TRUE(IsListening());
    EXPECT_TRUE(ServiceState().Running);
    EXPECT_EQ(LoadedSerial(), SecondSerial);

    // Resumed on the same port: queries are served again.
    const int client = test::BindUdp(0);
    Keep(client);
    SendTo(client, Query("ab cd"), Port());
    const auto reply = ReceiveDatagram(client, 3000ms);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(Hex(*reply), Hex(Answer("ab cd")));
}

// ---------------------------------------------------------------------------
// Stopping with workers active

TEST_F(ServiceControlTest, StopWithTerminateWakesWaitingWorkerAndWaitsForIt)
{
    ServiceStartup(window_);
    ASSERT_TRUE(IsListening());
    // A connection that sends nothing: its worker waits for the request.
    const int client = Connection();
    ASSERT_NE(client, -1);
    ASSERT_TRUE(WorkerHoldsConnection());

    const auto start = Clock::now();
    StopService(true);
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_EQ(ActiveWorkerCount(), 0);
    EXPECT_FALSE(IsListening());
    EXPECT_FALSE(ServiceState().Running);
    // The worker closed the connection without a reply.
    EXPECT_TRUE(ClosedByServer(client, 1000ms));
}

TEST_F(ServiceControlTest, StopWithoutTerminateLeavesWorkerToFinish)
{
    ServiceStartup(window_);
    ASSERT_TRUE(IsListening());
    const int client = Connection();
    ASSERT_NE(client, -1);
    ASSERT_TRUE(WorkerHoldsConnection());

    auto start = Clock::now();
    StopService(false);
    EXPECT_LT(Clock::now() - start, 200ms);
    EXPECT_FALSE(IsListening());
    EXPECT_TRUE(ServiceState().Running);
    EXPECT_EQ(ActiveWorkerCount(), 1);

    // Shutting down from the pause does not wait for the worker either.
    start = Clock::now();
    ServiceShutdown();
    EXPECT_LT(Clock::now() - start, 200ms);
    EXPECT_EQ(ActiveWorkerCount(), 1);

    // The worker still serves its request.
    SendFramed(client, Query("56 78"));
    const auto reply = ReceiveFramed(client, 3000ms);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(Hex(*reply), Hex(Answer("56 78")));
    EXPECT_TRUE(PumpUntil([] { return ActiveWorkerCount() == 0; }));
}

// ---------------------------------------------------------------------------
// The worker limit

TEST_F(ServiceControlTest, RequestsOverWorkerLimitAreDropped)
{
    ServiceState().WorkerLimit = 1;
    ServiceStartup(window_);
    ASSERT_TRUE(IsListening());
    const int held = Connection();
    ASSERT_NE(held, -1);
    ASSERT_TRUE(WorkerHoldsConnection());

    // A datagram is read and dropped; a connection is accepted and closed.
    const int udp = test::BindUdp(0);
    Keep(udp);
    SendTo(udp, Query("00 01"), Port());
    EXPECT_FALSE(ReceiveDatagram(udp, 300ms).has_value());
    const int refused = Connection();
    ASSERT_NE(refused, -1);
    EXPECT_TRUE(ClosedByServer(refused, 1000ms));
    EXPECT_EQ(ActiveWorkerCount(), 1);

    // Once the worker has counted out, requests are served again; the
    // dropped datagram stays unanswered.
    ::shutdown(held, SHUT_WR);
    ASSERT_TRUE(PumpUntil([] { return ActiveWorkerCount() == 0; }));
    SendTo(udp, Query("00 02"), Port());
    const auto reply = ReceiveDatagram(udp, 3000ms);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(Hex(*reply), Hex(Answer("00 02")));
    EXPECT_FALSE(ReceiveDatagram(udp, 200ms).has_value());
}

// A burst of connections waits in the listener's queue, however many come
// before the main thread gets to them: none is dropped for the client to
// retry a second later.
TEST_F(ServiceControlTest, BurstOfConnectionsWaitsInListenQueue)
{
    ServiceStartup(window_);
    ASSERT_TRUE(IsListening());
    constexpr int Burst = 64;
    for (int i = 0; i < Burst; ++i) {
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ASSERT_NE(client, -1);
        Keep(client);
        const sockaddr_in address = Loopback(Port());
        ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    // No message is handled meanwhile: no worker takes a connection.
    const auto deadline = Clock::now() + 2s;
    while (WaitingConnections(TcpListener()) < Burst && Clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(WaitingConnections(TcpListener()), Burst);
}

// No thread to be had (a thread or memory limit): each request is dropped as
// one beyond the worker limit, nothing of the worker is left, and the
// listeners stay armed, so requests are served again as soon as threads can
// be had.
TEST_F(ServiceControlTest, RequestsWithoutThreadAreDroppedAndListenersStayArmed)
{
    ServiceStartup(window_);
    ASSERT_TRUE(IsListening());
    const int udp = test::BindUdp(0);
    Keep(udp);

    const TThread::ThreadStarter previous =
        TThread::SetThreadStarter([](std::function<void()>) { return false; });
    for (const char* id : {"00 01", "00 02", "00 03"}) {
        SendTo(udp, Query(id), Port());
        const int refused = Connection();
        ASSERT_NE(refused, -1);
        EXPECT_TRUE(ClosedByServer(refused, 1000ms)) << id;
    }
    EXPECT_FALSE(ReceiveDatagram(udp, 300ms).has_value());
    EXPECT_EQ(ActiveWorkerCount(), 0);
    EXPECT_EQ(TThread::LiveThreadObjects(), 0);
    EXPECT_EQ(WaitingConnections(TcpListener()), 0);
    TThread::SetThreadStarter(previous);

    SendTo(udp, Query("00 04"), Port());
    const auto reply = ReceiveDatagram(udp, 3000ms);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(Hex(*reply), Hex(Answer("00 04")));
    const int client = Connection();
    ASSERT_NE(client, -1);
    SendFramed(client, Query("00 05"));
    const auto framed = ReceiveFramed(client, 3000ms);
    ASSERT_TRUE(framed.has_value());
    EXPECT_EQ(Hex(*framed), Hex(Answer("00 05")));
}

// ---------------------------------------------------------------------------
// Socket events that start no worker

struct EventCase
{
    const char* Name;
    std::uint32_t Message;
    bool OnUdp; // the UDP listener, else the TCP listener
    std::uint32_t Event;
    std::uint32_t Error;
    bool StartsWorker;
};

class SocketEventTest : public ServiceControlTest, public ::testing::WithParamInterface<EventCase>
{
};

TEST_P(SocketEventTest, StartsWorkerOnlyForPlainReadOrAccept)
{
    const EventCase& c = GetParam();
    ServiceStartup(window_);
    ASSERT_TRUE(IsListening());
    ASSERT_EQ(TThread::LiveThreadObjects(), 0);

    const int socket = c.OnUdp ? UdpListener() : TcpListener();
    const std::uint32_t requests = ServiceState().RequestCount;
    HandleSocketEvent(c.Message, socket, c.Event, c.Error);
    // A started worker is counted in at once; it finds nothing to serve and
    // its count-out waits for the main thread.
    EXPECT_EQ(ActiveWorkerCount(), c.StartsWorker ? 1 : 0);
    EXPECT_EQ(ServiceState().RequestCount - requests, c.StartsWorker ? 1u : 0u);
    EXPECT_TRUE(PumpUntil([] { return ActiveWorkerCount() == 0; }));
}

const EventCase EventCases[] = {
    {"ReadStartsWorker", SocketEventMessage, true, platform::FdRead, 0, true},
    {"AcceptStartsWorker", SocketEventMessage, false, platform::FdAccept, 0, true},
    {"ReadWithError", SocketEventMessage, true, platform::FdRead, 10054, false},
    {"AcceptWithError", SocketEventMessage, false, platform::FdAccept, 10053, false},
    {"CloseEvent", SocketEventMessage, true, platform::FdClose, 0, false},
    {"CloseWithError", SocketEventMessage, true, platform::FdClose, 10054, false},
    {"ReadOfOtherMessage", SocketEventMessage + 1, true, platform::FdRead, 0, false},
    {"AcceptOfOtherMessage", platform::WmTimer, false, platform::FdAccept, 0, false},
};

INSTANTIATE_TEST_SUITE_P(Events, SocketEventTest, ::testing::ValuesIn(EventCases),
                         CaseName<EventCase>);

// ---------------------------------------------------------------------------
// Thread contracts

struct MainThreadCase
{
    const char* Name;
    std::function<void()> Call;
};

class MainThreadDeathTest : public ::testing::TestWithParam<MainThreadCase>
{
};

// Every build stops at a main-thread function of the service or the network
// base called on another thread.
TEST_P(MainThreadDeathTest, CallOnOtherThreadStopsTheProgram)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(std::thread(GetParam().Call).join(), "belongs to the main thread");
}

const MainThreadCase MainThreadCases[] = {
    {"StartService", [] { StartService(); }},
    {"HandleSocketEvent", [] { HandleSocketEvent(SocketEventMessage, -1, platform::FdRead, 0); }},
    {"Spawn", [] { (void)TRDThread::Spawn(-1, true); }},
    {"SetRunning", [] { SetRunning(true); }},
    {"SocketsUp", [] { net::SocketsUp(); }},
};

INSTANTIATE_TEST_SUITE_P(Service, MainThreadDeathTest, ::testing::ValuesIn(MainThreadCases),
                         CaseName<MainThreadCase>);

} // namespace
} // namespace velmora::service
