// Tests of forwarding: the whole query engine runs on a request for a name
// whose zone entry begins with "^", against fake upstream servers on
// 127.0.0.1 that a thread of the test serves.
#include "query/ProxyForwarding.h"

#include "config/AuthoritySettings.h"
#include "net/SocketLayer.h"
#include "platform/ProfileFile.h"
#include "query/AnswerBuilder.h"
#include "query/RequestPipeline.h"
#include "support/common/Notation.h"
#include "support/common/Printers.h"
#include "support/common/Sockets.h"

#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velmora::query {
namespace {

using namespace std::chrono_literals;
using test::BindUdp;
using test::CaseName;
using test::Hex;
using test::LocalPort;
using test::OwnedSocket;
using test::PrintTo;
using test::Wire;

// Stands in for an upstream DNS server: a UDP socket whose thread records
// every datagram that arrives and answers the first one with a fixed reply,
// sent from the upstream's own socket or from another one given.
class FakeUpstream
{
public:
    explicit FakeUpstream(const char* address = "127.0.0.1", std::uint16_t port = 0)
        : socket_(BindUdp(port, address))
    {
    }
    FakeUpstream(const FakeUpstream&) = delete;
    FakeUpstream& operator=(const FakeUpstream&) = delete;
    ~FakeUpstream() { Stop(); }

    bool Bound() const { return socket_.Handle != -1; }
    int Handle() const { return socket_.Handle; }
    std::uint16_t Port() const { return LocalPort(socket_.Handle); }

    // Starts serving; an empty reply means that the upstream stays silent.
    void Start(std::string reply = {}, int replyFrom = -1)
    {
        reply_ = std::move(reply);
        replyFrom_ = replyFrom == -1 ? socket_.Handle : replyFrom;
        thread_ = std::thread([this] { Serve(); });
    }

    // Takes what has arrived by now, ends the thread and gives the datagrams
    // received. Loopback delivers a datagram within the sender's call, so
    // everything sent before Stop is seen.
    std::vector<std::string> Stop()
    {
        if (thread_.joinable()) {
            stop_ = true;
            thread_.join();
        }
        return received_;
    }

private:
    void Serve()
    {
        for (;;) {
            const bool stopping = stop_;
            pollfd entry{socket_.Handle, POLLIN, 0};
            if (::poll(&entry, 1, stopping ? 0 : 5) == 1) {
                std::array<char, 65536> buffer{};
                sockaddr_in from{};
                socklen_t length = sizeof from;
                const ssize_t count = ::recvfrom(socket_.Handle, buffer.data(), buffer.size(), 0,
                                                 reinterpret_cast<sockaddr*>(&from), &length);
                if (count < 0)
                    continue;
                received_.emplace_back(buffer.data(), static_cast<std::size_t>(count));
                if (received_.size() == 1 && !reply_.empty())
                    ::sendto(replyFrom_, reply_.data(), reply_.size(), 0,
                             reinterpret_cast<const sockaddr*>(&from), length);
                continue;
            }
            if (stopping)
                return;
        }
    }

    OwnedSocket socket_;
    std::string reply_;
    int replyFrom_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::vector<std::string> received_;
};

// Clears a running flag from another thread after a delay, as a stop of the
// service does while a worker waits; sets it again when the scope ends.
class ClearRunningLater
{
public:
    ClearRunningLater(std::atomic<bool>& running, std::chrono::milliseconds delay)
        : running_(running), thread_([&running, delay] {
              std::this_thread::sleep_for(delay);
              running = false;
          })
    {
    }
    ClearRunningLater(const ClearRunningLater&) = delete;
    ClearRunningLater& operator=(const ClearRunningLater&) = delete;
    ~ClearRunningLater()
    {
        thread_.join();
        running_ = true;
    }

private:
    std::atomic<bool>& running_;
    std::thread thread_;
};

std::string Port(std::uint16_t port)
{
    return std::to_string(port);
}

// A question for fwd.example.com, type A, from a client with ID 0x1234 and RD.
const std::string Request =
    Wire("12 34 01 00 00 01 00 00 00 00 00 00 03 'fwd' 07 'example' 03 'com' 00 00 01 00 01");

// The upstream's answer to it. Its flags (RD and AA clear, RA set, response
// code 3) are nothing like those this server builds, so a relay is told apart
// from an answer of our own.
const std::string Reply = Wire("12 34 80 83 00 01 00 01 00 00 00 00"
                               "03 'fwd' 07 'example' 03 'com' 00 00 01 00 01"
                               "c0 0c 00 01 00 01 00 00 00 3c 00 04 0a 01 02 03");

// The same answer with another address in its record.
const std::string OtherReply = Wire("12 34 80 83 00 01 00 01 00 00 00 00"
                                    "03 'fwd' 07 'example' 03 'com' 00 00 01 00 01"
                                    "c0 0c 00 01 00 01 00 00 00 3c 00 04 0a 09 09 09");

class ProxyForwardingTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { net::SocketsUp(); }
    static void TearDownTestSuite() { net::SocketsDown(); }

    // Runs the engine as a worker does on a request that arrived as a UDP
    // datagram (or over TCP), with the given lines in the zone section.
    TRequestContext Serve(const std::string& zoneLines, const std::string& request, bool udp = true)
    {
        TRequestContext context;
        context.Ini =
            std::make_shared<const platform::TProfileFile>("[Common Domain Authority]\r\n"
                                                           "NS=ns1.example.com\r\n"
                                                           "SOANumbers=1,2,3,4,3600\r\n"
                                                           "[Private Domain Authoruty]\r\n" +
                                                           zoneLines);
        context.Authority = config::ReadAuthoritySettings(context.Ini.get());
        context.Running = &running_;
        context.Message = request;
        context.ServesUdp = udp;
        PrepareReply(context);
        if (context.QType != 0)
            BuildAnswer(context);
        return context;
    }

    // The service's running flag as this fixture's requests see it.
    std::atomic<bool> running_{true};
};

// ---------------------------------------------------------------------------
// Checking the upstream reply

enum class From
{
    Upstream,
    OtherPort,
    OtherAddress
};

struct RelayCase
{
    const char* Name;
    std::string ZoneLine; // "{P}" stands for the upstream's port
    std::string Request;
    std::string Reply;
    From Source;
    bool Relayed;
};

std::string WithPort(std::string text, std::uint16_t port)
{
    for (auto at = text.find("{P}"); at != std::string::npos; at = text.find("{P}"))
        text.replace(at, 3, Port(port));
    for (auto at = text.find("{P+65536}"); at != std::string::npos; at = text.find("{P+65536}"))
        text.replace(at, 9, std::to_string(port + 65536));
    return text;
}

class RelayTest : public ProxyForwardingTest, public ::testing::WithParamInterface<RelayCase>
{
};

TEST_P(RelayTest, RelaysOnlyTheRightReply)
{
    const RelayCase& c = GetParam();
    FakeUpstream upstream;
    ASSERT_TRUE(upstream.Bound());
    std::unique_ptr<OwnedSocket> other;
    if (c.Source == From::OtherPort)
        other = std::make_unique<OwnedSocket>(BindUdp(0));
    if (c.Source == From::OtherAddress)
        other = std::make_unique<OwnedSocket>(BindUdp(upstream.Port(), "127.0.0.2"));
    if (other && other->Handle == -1)
        GTEST_SKIP() << "no second loopback socket to answer from";
    upstream.Start(c.Reply, other ? other->Handle : -1);

    const TRequestContext context = Serve(WithPort(c.ZoneLine, upstream.Port()), c.Request);
    const std::vector<std::string> received = upstream.Stop();

    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(Hex(received[0]), Hex(c.Request)) << "the upstream must get the request unchanged";
    EXPECT_EQ(Hex(context.Message), c.Relayed ? Hex(c.Reply) : "");
    EXPECT_EQ(context.ProxySocket, -1);
}

const std::string MxRequest =
    Wire("12 34 01 00 00 01 00 00 00 00 00 00 03 'fwd' 07 'example' 03 'com' 00 00 0f 00 01");
const std::string MxReply = Wire("12 34 81 80 00 01 00 01 00 00 00 00"
                                 "03 'fwd' 07 'example' 03 'com' 00 00 0f 00 01"
                                 "c0 0c 00 0f 00 01 00 00 00 3c 00 09 00 0a 04 'mail' c0 10");

const std::string SubNameRequest =
    Wire("12 34 01 00 00 01 00 00 00 00 00 00 03 'www' 07 'example' 03 'com' 00 00 01 00 01");
const std::string SubNameReply = Wire("12 34 81 80 00 01 00 00 00 00 00 00"
                                      "03 'www' 07 'example' 03 'com' 00 00 01 00 01");

// The first label begins with a blank; the question name is trimmed, but
// the upstream gets the request as sent and echoes the name with its blank.
const std::string BlankRequest =
    Wire("12 34 01 00 00 01 00 00 00 00 00 00 04 ' fwd' 07 'example' 03 'com' 00 00 01 00 01");
const std::string BlankReply = Wire("12 34 81 80 00 01 00 00 00 00 00 00"
                                    "04 ' fwd' 07 'example' 03 'com' 00 00 01 00 01");

// Other flags (AD), an additional OPT record after the question.
const std::string OptRequest = Wire("12 34 01 20 00 01 00 00 00 00 00 01"
                                    "03 'fwd' 07 'example' 03 'com' 00 00 01 00 01"
                                    "00 00 29 10 00 00 00 00 00 00 00");

const RelayCase RelayCases[] = {
    {"RightReplyRelayedWhole", "fwd.example.com=^127.0.0.1:{P}\r\n", Request, Reply, From::Upstream,
     true},
    {"OtherIdDiscarded", "fwd.example.com=^127.0.0.1:{P}\r\n", Request,
     Wire("12 35 80 83 00 01 00 00 00 00 00 00 03 'fwd' 07 'example' 03 'com' 00 00 01 00 01"),
     From::Upstream, false},
    {"OtherSourcePortDiscarded", "fwd.example.com=^127.0.0.1:{P}\r\n", Request, Reply,
     From::OtherPort, false},
    {"OtherSourceAddressDiscarded", "fwd.example.com=^127.0.0.1:{P}\r\n", Request, Reply,
     From::OtherAddress, false},
    {"OtherNameDiscarded", "fwd.example.com=^127.0.0.1:{P}\r\n", Request,
     Wire("12 34 80 83 00 01 00 00 00 00 00 00 03 'fwe' 07 'example' 03 'com' 00 00 01 00 01"),
     From::Upstream, false},
    {"NameInOtherLetterCaseDiscarded", "fwd.example.com=^127.0.0.1:{P}\r\n", Request,
     Wire("12 34 80 83 00 01 00 00 00 00 00 00 03 'FWD' 07 'example' 03 'com' 00 00 01 00 01"),
     From::Upstream, false},
    {"OtherTypeDiscarded", "fwd.example.com=^127.0.0.1:{P}\r\n", Request,
     Wire("12 34 80 83 00 01 00 00 00 00 00 00 03 'fwd' 07 'example' 03 'com' 00 00 1c 00 01"),
     From::Upstream, false},
    {"ReplyShorterThanHeaderDiscarded", "fwd.example.com=^127.0.0.1:{P}\r\n", Request,
     Wire("12 34 80 83 00 01 00 00 00 00 00"), From::Upstream, false},
    // The source is compared as text with the item's address: a short form
    // reaches the right server but never matches its dotted source.
    {"AddressInShortFormNeverMatches", "fwd.example.com=^127.1:{P}\r\n", Request, Reply,
     From::Upstream, false},
    {"BlanksAroundAddressAndPort", "fwd.example.com= ^ 127.0.0.1 : {P} \r\n", Request, Reply,
     From::Upstream, true},
    {"PortTakenAsSixteenBits", "fwd.example.com=^127.0.0.1:{P+65536}\r\n", Request, Reply,
     From::Upstream, true},
    {"AnyQuestionTypeForwarded", "fwd.example.com=^127.0.0.1:{P}\r\n", MxRequest, MxReply,
     From::Upstream, true},
    {"SubNameOfForwardedDomain", "example.com=^127.0.0.1:{P}\r\n", SubNameRequest, SubNameReply,
     From::Upstream, true},
    {"TrimmedNameMatchesEchoedName", "fwd.example.com=^127.0.0.1:{P}\r\n", BlankRequest, BlankReply,
     From::Upstream, true},
    {"RequestSentAsReceived", "fwd.example.com=^127.0.0.1:{P}\r\n", OptRequest, Reply,
     From::Upstream, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, RelayTest, ::testing::ValuesIn(RelayCases), CaseName<RelayCase>);

// ---------------------------------------------------------------------------
// The UDP size limit on relayed replies

// An upstream reply of exactly `size` bytes: the answer to Request with one
// record of type NULL that fills it up.
std::string ReplyOfSize(std::size_t size)
{
    std::string reply = Wire("12 34 81 80 00 01 00 01 00 00 00 00"
                             "03 'fwd' 07 'example' 03 'com' 00 00 01 00 01"
                             "c0 0c 00 0a 00 01 00 00 00 3c");
    const std::size_t data = size - reply.size() - 2;
    reply.push_back(static_cast<char>(data >> 8));
    reply.push_back(static_cast<char>(data & 0xFF));
    reply.append(data, '\xAB');
    return reply;
}

struct SizeCase
{
    const char* Name;
    std::size_t Size;
};

class UdpSizeLimitTest : public ProxyForwardingTest, public ::testing::WithParamInterface<SizeCase>
{
};

TEST_P(UdpSizeLimitTest, LongReplyIsCutTo512WithTruncationFlag)
{
    const std::string reply = ReplyOfSize(GetParam().Size);
    ASSERT_EQ(reply.size(), GetParam().Size);
    FakeUpstream upstream;
    ASSERT_TRUE(upstream.Bound());
    upstream.Start(reply);

    const TRequestContext context =
        Serve("fwd.example.com=^127.0.0.1:" + Port(upstream.Port()) + "\r\n", Request);
    upstream.Stop();

    if (reply.size() <= 512) {
        EXPECT_EQ(Hex(context.Message), Hex(reply));
        return;
    }
    // The first 512 bytes, counts unchanged, with TC (0x02) added to 0x81.
    std::string expected = reply.substr(0, 512);
    expected[2] = '\x83';
    EXPECT_EQ(Hex(context.Message), Hex(expected));
}

const SizeCase SizeCases[] = {{"Exactly512", 512}, {"Just513", 513}, {"Long2000", 2000}};

INSTANTIATE_TEST_SUITE_P(Sizes, UdpSizeLimitTest, ::testing::ValuesIn(SizeCases),
                         CaseName<SizeCase>);

TEST_F(ProxyForwardingTest, OverTcpNothingIsForwarded)
{
    FakeUpstream upstream;
    ASSERT_TRUE(upstream.Bound());
    upstream.Start(Reply);

    const TRequestContext context =
        Serve("fwd.example.com=^127.0.0.1:" + Port(upstream.Port()) + "\r\n", Request, false);

    EXPECT_EQ(Hex(context.Message), "");
    EXPECT_TRUE(upstream.Stop().empty()) << "a TCP request was sent upstream";
    EXPECT_EQ(context.ProxySocket, -1);
}

// ---------------------------------------------------------------------------
// Several upstream servers, and items that are skipped

TEST_F(ProxyForwardingTest, SecondUpstreamAnswersAfterWrongFirst)
{
    FakeUpstream first;
    FakeUpstream second;
    ASSERT_TRUE(first.Bound() && second.Bound());
    first.Start(Wire("12 35 80 83 00 01 00 00 00 00 00 00"
                     "03 'fwd' 07 'example' 03 'com' 00 00 01 00 01"));
    second.Start(Reply);

    const TRequestContext context = Serve("fwd.example.com=^127.0.0.1:" + Port(first.Port()) +
                                              ",127.0.0.1:" + Port(second.Port()) + "\r\n",
                                          Request);

    EXPECT_EQ(Hex(context.Message), Hex(Reply));
    EXPECT_EQ(first.Stop().size(), 1u);
    EXPECT_EQ(second.Stop().size(), 1u);
}

TEST_F(ProxyForwardingTest, FirstRightReplyEndsTheList)
{
    FakeUpstream first;
    FakeUpstream second;
    ASSERT_TRUE(first.Bound() && second.Bound());
    first.Start(Reply);
    second.Start(OtherReply);

    const TRequestContext context = Serve("fwd.example.com=^127.0.0.1:" + Port(first.Port()) +
                                              ",127.0.0.1:" + Port(second.Port()) + "\r\n",
                                          Request);

    EXPECT_EQ(Hex(context.Message), Hex(Reply));
    EXPECT_TRUE(second.Stop().empty()) << "asked the next server after a valid reply";
}

TEST_F(ProxyForwardingTest, ItemsWithoutNumericAddressAreSkipped)
{
    // The first upstream would answer with OtherReply if "localhost" were
    // resolved; names are never looked up here.
    FakeUpstream named;
    FakeUpstream numeric;
    ASSERT_TRUE(named.Bound() && numeric.Bound());
    named.Start(OtherReply);
    numeric.Start(Reply);

    const TRequestContext context =
        Serve("fwd.example.com=^localhost:" + Port(named.Port()) + ", ,:" + Port(named.Port()) +
                  ",127.0.0.1:" + Port(numeric.Port()) + "\r\n",
              Request);

    EXPECT_EQ(Hex(context.Message), Hex(Reply));
    EXPECT_TRUE(named.Stop().empty()) << "a host name item was used";
    EXPECT_EQ(numeric.Stop().size(), 1u);
}

TEST_F(ProxyForwardingTest, AliasToForwardedNameIsNotFollowed)
{
    FakeUpstream upstream;
    ASSERT_TRUE(upstream.Bound());
    upstream.Start(Reply);

    const TRequestContext context = Serve("alias.example.com=fwd.example.com\r\n"
                                          "fwd.example.com=^127.0.0.1:" +
                                              Port(upstream.Port()) + "\r\n",
                                          Wire("12 34 01 00 00 01 00 00 00 00 00 00"
                                               "05 'alias' 07 'example' 03 'com' 00 00 01 00 01"));

    // Our own reply: the CNAME record alone (TTL 3600), AA kept.
    EXPECT_EQ(Hex(context.Message),
              Hex(Wire("12 34 85 00 00 01 00 01 00 00 00 00"
                       "05 'alias' 07 'example' 03 'com' 00 00 01 00 01"
                       "c0 0c 00 05 00 01 00 00 0e 10 00 06 03 'fwd' c0 12")));
    EXPECT_TRUE(upstream.Stop().empty());
}

// ---------------------------------------------------------------------------
// Waiting, and stopping the wait

TEST_F(ProxyForwardingTest, SilentUpstreamGivesNoReplyWhenRunningIsCleared)
{
    FakeUpstream upstream;
    ASSERT_TRUE(upstream.Bound());
    upstream.Start();

    const auto started = std::chrono::steady_clock::now();
    TRequestContext context;
    {
        const ClearRunningLater clear(running_, 200ms);
        context = Serve("fwd.example.com=^127.0.0.1:" + Port(upstream.Port()) + "\r\n", Request);
    }
    const auto elapsed = std::chrono::steady_clock::now() - started;

    EXPECT_EQ(Hex(context.Message), "");
    EXPECT_EQ(upstream.Stop().size(), 1u);
    EXPECT_LT(elapsed, 2s) << "clearing Running did not end the wait";
    EXPECT_EQ(context.ProxySocket, -1);
}

TEST_F(ProxyForwardingTest, AfterRunningIsClearedRemainingServersAreSentToWithoutWait)
{
    FakeUpstream first;
    FakeUpstream second;
    FakeUpstream third;
    ASSERT_TRUE(first.Bound() && second.Bound() && third.Bound());
    first.Start();
    second.Start(Reply);
    third.Start(Reply);

    const auto started = std::chrono::steady_clock::now();
    TRequestContext context;
    {
        const ClearRunningLater clear(running_, 200ms);
        context = Serve("fwd.example.com=^127.0.0.1:" + Port(first.Port()) + ",127.0.0.1:" +
                            Port(second.Port()) + ",127.0.0.1:" + Port(third.Port()) + "\r\n",
                        Request);
    }
    const auto elapsed = std::chrono::steady_clock::now() - started;

    EXPECT_EQ(Hex(context.Message), "") << "a reply was taken while Running was clear";
    EXPECT_EQ(first.Stop().size(), 1u);
    EXPECT_EQ(second.Stop().size(), 1u);
    EXPECT_EQ(third.Stop().size(), 1u);
    EXPECT_LT(elapsed, 2s);
}

// ---------------------------------------------------------------------------
// Ports

struct DefaultPortCase
{
    const char* Name;
    const char* Entry;
};

class DefaultPortTest : public ProxyForwardingTest,
                        public ::testing::WithParamInterface<DefaultPortCase>
{
};

TEST_P(DefaultPortTest, MeansPort53)
{
    const std::string zone = std::string("fwd.example.com=") + GetParam().Entry + "\r\n";
    FakeUpstream upstream("127.0.0.1", 53);
    if (upstream.Bound()) {
        // Port 53 of loopback is ours: the request must arrive there.
        upstream.Start(Reply);
        const TRequestContext context = Serve(zone, Request);
        EXPECT_EQ(Hex(context.Message), Hex(Reply));
        EXPECT_EQ(upstream.Stop().size(), 1u);
        return;
    }
    if (errno == EADDRINUSE)
        GTEST_SKIP() << "another program serves port 53 of 127.0.0.1";
    // Not allowed to serve port 53: the request leaves for nowhere; the
    // engine must neither fail nor wait once Running is cleared.
    TRequestContext context;
    {
        const ClearRunningLater clear(running_, 200ms);
        context = Serve(zone, Request);
    }
    EXPECT_EQ(Hex(context.Message), "");
    EXPECT_EQ(context.ProxySocket, -1);
}

const DefaultPortCase DefaultPortCases[] = {
    {"NoPort", "^127.0.0.1"},
    {"PortZero", "^127.0.0.1:0"},
    {"PortNotANumber", "^127.0.0.1:abc"},
    {"PortEmpty", "^127.0.0.1:"},
};

INSTANTIATE_TEST_SUITE_P(Items, DefaultPortTest, ::testing::ValuesIn(DefaultPortCases),
                         CaseName<DefaultPortCase>);

TEST_F(ProxyForwardingTest, HexadecimalPort)
{
    FakeUpstream upstream;
    ASSERT_TRUE(upstream.Bound());
    upstream.Start(Reply);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", upstream.Port());

    const TRequestContext context =
        Serve(std::string("fwd.example.com=^127.0.0.1:") + hex + "\r\n", Request);

    EXPECT_EQ(Hex(context.Message), Hex(Reply));
    EXPECT_EQ(upstream.Stop().size(), 1u);
}

// ---------------------------------------------------------------------------
// ForwardQuery on its own

struct EntryCase
{
    const char* Name;
    std::string Entry;
    bool Udp;
};

class ForwardQueryEntryTest : public ProxyForwardingTest,
                              public ::testing::WithParamInterface<EntryCase>
{
};

TEST_P(ForwardQueryEntryTest, EmptiesReplyAndCurrentEntry)
{
    TRequestContext context;
    context.RequestCopy = Request;
    context.QueryID = 0x1234;
    context.QName = "fwd.example.com";
    context.QType = 1;
    context.Message = Wire("12 34 85 00 00 01 00 00 00 00 00 00"
                           "03 'fwd' 07 'example' 03 'com' 00 00 01 00 01");
    context.ServesUdp = GetParam().Udp;
    std::string entry = GetParam().Entry;

    ForwardQuery(context, entry);

    EXPECT_EQ(entry, "");
    EXPECT_EQ(Hex(context.Message), "");
    EXPECT_EQ(context.ProxySocket, -1);
}

const EntryCase EntryCases[] = {
    {"OverTcp", "^127.0.0.1:9", false},
    {"NoItems", "^", true},
    {"OnlyHostNames", "^localhost:9,example.com", true},
};

INSTANTIATE_TEST_SUITE_P(Entries, ForwardQueryEntryTest, ::testing::ValuesIn(EntryCases),
                         CaseName<EntryCase>);

TEST_F(ProxyForwardingTest, ForwardQueryEmptiesEntryAfterRelaying)
{
    FakeUpstream upstream;
    ASSERT_TRUE(upstream.Bound());
    upstream.Start(Reply);
    TRequestContext context;
    context.RequestCopy = Request;
    context.QueryID = 0x1234;
    context.QName = "fwd.example.com";
    context.QType = 1;
    context.ServesUdp = true;
    std::string entry = "^127.0.0.1:" + Port(upstream.Port());

    ForwardQuery(context, entry);

    EXPECT_EQ(entry, "");
    EXPECT_EQ(Hex(context.Message), Hex(Reply));
    EXPECT_EQ(context.ProxySocket, -1);
}

} // namespace
} // namespace velmora::query
