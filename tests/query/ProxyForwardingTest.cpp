// Tests of forwarding: the whole query engine runs on a request for a name
// whose zone entry begins with "^", against stand-in upstream servers on
// 127.0.0.1 and ::1 that a thread of the test serves.
#include "query/ProxyForwarding.h"

#include "config/AuthoritySettings.h"
#include "net/SocketLayer.h"
#include "platform/ProfileFile.h"
#include "query/AnswerBuilder.h"
#include "query/RequestPipeline.h"
#include "support/common/LoopbackUpstream.h"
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
using test::LoopbackUpstream;
using test::OwnedSocket;
using test::PrintTo;
using test::Wire;

// Clears a running flag from another thread after a delay, as a stop of the
// service does while a worker waits; sets it again when the scope ends.
class ClearRunningLater
{
public:
    // The thread starts as soon as the object is built, so the caller must start the engine right
    // after it. The lambda holds the flag by reference, so the flag must outlive this object, as
    // the fixture's running_ does.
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
        // Join comes before the flag is set back. The other way round, a thread still asleep could
        // clear the flag after it was restored, and it would stay clear for whatever runs next.
        // Because of the join, a test's scoped block lasts at least the whole delay.
        thread_.join();
        running_ = true;
    }

private:
    // Declared before thread_, so it is bound before the thread starts.
    std::atomic<bool>& running_;
    std::thread thread_;
};

// Decimal text of a port, as zone items spell it: 5353 gives "5353".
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

// Base fixture: brings the socket layer up around each suite and runs the engine through Serve.
class ProxyForwardingTest : public ::testing::Test
{
protected:
    // gtest calls these once per test suite. The parameterized fixtures below derive from this
    // class and inherit them, so each of their suites brings the socket layer up and down around
    // its tests too.
    static void SetUpTestSuite() { net::SocketsUp(); }
    static void TearDownTestSuite() { net::SocketsDown(); }

    // Runs the engine as a worker does on a request that arrived as a UDP
    // datagram (or over TCP), with the given lines in the zone section.
    TRequestContext Serve(const std::string& zoneLines, const std::string& request, bool udp = true)
    {
        // A fresh context per call, so nothing carries over from an earlier request.
        TRequestContext context;
        // The profile holds a common section with NS and SOA numbers, then the section whose lines
        // are the zone; each forwarding test puts its "^" entry there.
        context.Ini =
            std::make_shared<const platform::TProfileFile>("[Common Domain Authority]\r\n"
                                                           "NS=ns1.example.com\r\n"
                                                           "SOANumbers=1,2,3,4,3600\r\n"
                                                           "[Private Domain Authoruty]\r\n" +
                                                           zoneLines);
        // The settings come from the profile now held by the context, so both describe the same
        // zone lines.
        context.Authority = config::ReadAuthoritySettings(context.Ini.get());
        // The engine checks this flag while it waits on an upstream; ClearRunningLater clears it
        // to cut such a wait short.
        context.Running = &running_;
        context.Message = request;
        context.ServesUdp = udp;
        // BuildAnswer runs only when PrepareReply left a nonzero QType. Either way the context
        // comes back with Message holding the reply, or an empty string when none was relayed.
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
    // The reply comes from the socket the request went to.
    Upstream,
    // The reply comes from a second socket on the same address but another port.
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
    // True when the reply must reach the client byte for byte; false when Message must be left
    // empty.
    bool Relayed;
    // Where the upstream listens.
    const char* Address = "127.0.0.1";
};

// Fills in the upstream's port: "{P}" with the port and "{P+65536}" with the port plus 65536. Each
// search restarts at the front, and the loops end because the inserted digits never contain a
// marker. "{P}" never matches inside "{P+65536}", since there the P is followed by "+".
std::string WithPort(std::string text, std::uint16_t port)
{
    for (auto at = text.find("{P}"); at != std::string::npos; at = text.find("{P}"))
        text.replace(at, 3, Port(port));
    // The port is promoted to int before the addition, so the sum is not cut back to 16 bits here:
    // port 40000 gives "105536", whose low 16 bits are 40000 again, which is what
    // PortTakenAsSixteenBits relies on.
    for (auto at = text.find("{P+65536}"); at != std::string::npos; at = text.find("{P+65536}"))
        text.replace(at, 9, std::to_string(port + 65536));
    return text;
}

// Any colon counts as IPv6, which is enough for the loopback addresses used here.
bool IsIpv6(std::string_view address)
{
    return address.find(':') != std::string_view::npos;
}

class RelayTest : public ProxyForwardingTest, public ::testing::WithParamInterface<RelayCase>
{
};

// Each case asks once and checks three things: that the upstream got the request as sent, whether
// the reply was relayed, and that ProxySocket is back at -1.
TEST_P(RelayTest, RelaysOnlyTheRightReply)
{
    const RelayCase& c = GetParam();
    LoopbackUpstream upstream(c.Address);
    // Only an IPv6 case may skip on a failed bind; an IPv4 loopback that can't bind fails at the
    // assertion below.
    if (!upstream.Bound() && IsIpv6(c.Address))
        GTEST_SKIP() << "no IPv6 loopback address";
    ASSERT_TRUE(upstream.Bound());
    std::unique_ptr<LoopbackUpstream> other;
    // A second socket on port 0 takes any free port, so its source port differs from the one in
    // the zone line.
    if (c.Source == From::OtherPort)
        other = std::make_unique<LoopbackUpstream>(c.Address, 0, false);
    if (c.Source == From::OtherAddress)
        other = std::make_unique<LoopbackUpstream>("127.0.0.2", upstream.Port(), false);
    if (other && !other->Bound())
        GTEST_SKIP() << "no second loopback socket to answer from";
    // With a second socket, the upstream sends its reply through that socket's handle; -1 has it
    // answer from its own.
    upstream.Start(c.Reply, other ? other->Handle() : -1);

    const TRequestContext context = Serve(WithPort(c.ZoneLine, upstream.Port()), c.Request);
    // Stop returns the datagrams the upstream took in.
    const std::vector<std::string> received = upstream.Stop();

    // Exactly one datagram: a discarded reply must not bring a second send to the same server.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(Hex(received[0]), Hex(c.Request)) << "the upstream must get the request unchanged";
    // A discarded reply leaves Message empty, not holding an answer of this server's own.
    EXPECT_EQ(Hex(context.Message), c.Relayed ? Hex(c.Reply) : "");
    EXPECT_EQ(context.ProxySocket, -1);
}

// The same question as Request but with type 15 (MX), to show forwarding does not depend on the
// question type.
const std::string MxRequest =
    Wire("12 34 01 00 00 01 00 00 00 00 00 00 03 'fwd' 07 'example' 03 'com' 00 00 0f 00 01");
const std::string MxReply = Wire("12 34 81 80 00 01 00 01 00 00 00 00"
                                 "03 'fwd' 07 'example' 03 'com' 00 00 0f 00 01"
                                 "c0 0c 00 0f 00 01 00 00 00 3c 00 09 00 0a 04 'mail' c0 10");

// A name under example.com, for a zone line on example.com itself.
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

// Replies that answer another question than Request's.
const std::string OtherIdReply =
    Wire("12 35 80 83 00 01 00 00 00 00 00 00 03 'fwd' 07 'example' 03 'com' 00 00 01 00 01");
// Differs from Request's question only in one letter of the first label.
const std::string OtherNameReply =
    Wire("12 34 80 83 00 01 00 00 00 00 00 00 03 'fwe' 07 'example' 03 'com' 00 00 01 00 01");
// Type 0x1c instead of 0x01; ID and name as in Request.
const std::string OtherTypeReply =
    Wire("12 34 80 83 00 01 00 00 00 00 00 00 03 'fwd' 07 'example' 03 'com' 00 00 1c 00 01");
// Eleven bytes, one short of the 12-byte header, so the header can't be read whole.
const std::string ShortReply = Wire("12 34 80 83 00 01 00 00 00 00 00");

const RelayCase RelayCases[] = {
    {"RightReplyRelayedWhole", "fwd.example.com=^127.0.0.1:{P}\r\n", Request, Reply, From::Upstream,
     true},
    {"OtherIdDiscarded", "fwd.example.com=^127.0.0.1:{P}\r\n", Request, OtherIdReply,
     From::Upstream, false},
    {"OtherSourcePortDiscarded", "fwd.example.com=^127.0.0.1:{P}\r\n", Request, Reply,
     From::OtherPort, false},
    {"OtherSourceAddressDiscarded", "fwd.example.com=^127.0.0.1:{P}\r\n", Request, Reply,
     From::OtherAddress, false},
    {"OtherNameDiscarded", "fwd.example.com=^127.0.0.1:{P}\r\n", Request, OtherNameReply,
     From::Upstream, false},
    {"NameInOtherLetterCaseDiscarded", "fwd.example.com=^127.0.0.1:{P}\r\n", Request,
     Wire("12 34 80 83 00 01 00 00 00 00 00 00 03 'FWD' 07 'example' 03 'com' 00 00 01 00 01"),
     From::Upstream, false},
    {"OtherTypeDiscarded", "fwd.example.com=^127.0.0.1:{P}\r\n", Request, OtherTypeReply,
     From::Upstream, false},
    {"ReplyShorterThanHeaderDiscarded", "fwd.example.com=^127.0.0.1:{P}\r\n", Request, ShortReply,
     From::Upstream, false},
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
    // IPv6 upstreams: the source is compared in canonical form, whatever
    // spelling the item has.
    {"Ipv6RightReplyRelayed", "fwd.example.com=^[::1]:{P}\r\n", Request, Reply, From::Upstream,
     true, "::1"},
    {"Ipv6LongFormMatchesItsSource", "fwd.example.com=^[0:0:0:0:0:0:0:1]:{P}\r\n", Request, Reply,
     From::Upstream, true, "::1"},
    {"Ipv6BlanksInsideBrackets", "fwd.example.com=^ [ ::1 ] : {P} \r\n", Request, Reply,
     From::Upstream, true, "::1"},
    {"Ipv6OtherSourcePortDiscarded", "fwd.example.com=^[::1]:{P}\r\n", Request, Reply,
     From::OtherPort, false, "::1"},
    {"Ipv6OtherIdDiscarded", "fwd.example.com=^[::1]:{P}\r\n", Request, OtherIdReply,
     From::Upstream, false, "::1"},
    {"Ipv6OtherTypeDiscarded", "fwd.example.com=^[::1]:{P}\r\n", Request, OtherTypeReply,
     From::Upstream, false, "::1"},
};

// One RelaysOnlyTheRightReply test per entry of RelayCases.
INSTANTIATE_TEST_SUITE_P(Cases, RelayTest, ::testing::ValuesIn(RelayCases), CaseName<RelayCase>);

// ---------------------------------------------------------------------------
// Over TCP: a question asked over TCP is asked over TCP, and the reply comes
// on the upstream's own connection, so only ID, name and type are checked.

struct TcpRelayCase
{
    // No request or source fields: each case sends Request, and the reply comes over the
    // connection itself.
    const char* Name;
    std::string ZoneLine; // "{P}" stands for the upstream's port
    std::string Reply;
    bool Relayed;
    const char* Address = "127.0.0.1";
};

class TcpRelayTest : public ProxyForwardingTest, public ::testing::WithParamInterface<TcpRelayCase>
{
};

TEST_P(TcpRelayTest, RelaysOnlyTheRightReply)
{
    const TcpRelayCase& c = GetParam();
    LoopbackUpstream upstream(c.Address);
    if (!upstream.Bound() && IsIpv6(c.Address))
        GTEST_SKIP() << "no IPv6 loopback address";
    ASSERT_TRUE(upstream.Bound());
    upstream.Start(c.Reply);

    const TRequestContext context =
        Serve(WithPort(c.ZoneLine, upstream.Port()), Request, /*udp=*/false);
    // Stop returns what came by UDP, which must be nothing when the question came over TCP.
    EXPECT_TRUE(upstream.Stop().empty()) << "a TCP question went upstream over UDP";

    // What the upstream read over its TCP connections, one entry per message.
    const std::vector<std::string> received = upstream.StreamMessages();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(Hex(received[0]), Hex(Request)) << "the upstream must get the request unchanged";
    EXPECT_EQ(Hex(context.Message), c.Relayed ? Hex(c.Reply) : "");
    EXPECT_EQ(context.ProxySocket, -1);
}

// No case on source port or address, since those checks have nothing to compare on a connection
// the engine opened itself.
const TcpRelayCase TcpRelayCases[] = {
    {"RightReplyRelayedWhole", "fwd.example.com=^127.0.0.1:{P}\r\n", Reply, true},
    {"OtherIdDiscarded", "fwd.example.com=^127.0.0.1:{P}\r\n", OtherIdReply, false},
    {"OtherNameDiscarded", "fwd.example.com=^127.0.0.1:{P}\r\n", OtherNameReply, false},
    {"OtherTypeDiscarded", "fwd.example.com=^127.0.0.1:{P}\r\n", OtherTypeReply, false},
    {"ReplyShorterThanHeaderDiscarded", "fwd.example.com=^127.0.0.1:{P}\r\n", ShortReply, false},
    // The connection is the upstream's own: a short form reaches it, and
    // there is no source to compare.
    {"AddressInShortFormRelayed", "fwd.example.com=^127.1:{P}\r\n", Reply, true},
    {"Ipv6RightReplyRelayed", "fwd.example.com=^[::1]:{P}\r\n", Reply, true, "::1"},
    {"Ipv6LongFormRelayed", "fwd.example.com=^[0:0:0:0:0:0:0:1]:{P}\r\n", Reply, true, "::1"},
    {"Ipv6OtherIdDiscarded", "fwd.example.com=^[::1]:{P}\r\n", OtherIdReply, false, "::1"},
};

INSTANTIATE_TEST_SUITE_P(Cases, TcpRelayTest, ::testing::ValuesIn(TcpRelayCases),
                         CaseName<TcpRelayCase>);

// ---------------------------------------------------------------------------
// The UDP size limit on relayed replies

// An upstream reply of exactly `size` bytes: the answer to Request with one
// record of type NULL that fills it up.
std::string ReplyOfSize(std::size_t size)
{
    std::string reply = Wire("12 34 81 80 00 01 00 01 00 00 00 00"
                             "03 'fwd' 07 'example' 03 'com' 00 00 01 00 01"
                             "c0 0c 00 0a 00 01 00 00 00 3c");
    // The fixed part is 43 bytes: 12 of header, 17 of name plus 4 of type and class in the
    // question, then 10 of record up to its TTL. The 2 taken off are the record's length field.
    // For 512 that leaves 467 data bytes, and 43 + 2 + 467 = 512.
    const std::size_t data = size - reply.size() - 2;
    // The length field is big-endian, high byte first: for 65535 the data is 65490 bytes, written
    // as FF D2.
    reply.push_back(static_cast<char>(data >> 8));
    reply.push_back(static_cast<char>(data & 0xFF));
    // The filler bytes are all alike; only their count matters here.
    reply.append(data, '\xAB');
    return reply;
}

struct SizeCase
{
    const char* Name;
    // The total reply size in bytes, header included.
    std::size_t Size;
};

class UdpSizeLimitTest : public ProxyForwardingTest, public ::testing::WithParamInterface<SizeCase>
{
};

TEST_P(UdpSizeLimitTest, LongReplyIsCutTo512WithTruncationFlag)
{
    const std::string reply = ReplyOfSize(GetParam().Size);
    // Guards ReplyOfSize itself, so a wrong size fails here rather than in the comparison below.
    ASSERT_EQ(reply.size(), GetParam().Size);
    LoopbackUpstream upstream;
    ASSERT_TRUE(upstream.Bound());
    upstream.Start(reply);

    const TRequestContext context =
        Serve("fwd.example.com=^127.0.0.1:" + Port(upstream.Port()) + "\r\n", Request);
    upstream.Stop();

    // Up to 512 bytes, the reply passes whole; 512 is the limit this test holds the UDP relay to.
    if (reply.size() <= 512) {
        EXPECT_EQ(Hex(context.Message), Hex(reply));
        return;
    }
    // The first 512 bytes, counts unchanged, with TC (0x02) added to 0x81.
    std::string expected = reply.substr(0, 512);
    // Nothing else is rewritten: the answer count still says one record though its data is cut off
    // at byte 512.
    expected[2] = '\x83';
    EXPECT_EQ(Hex(context.Message), Hex(expected));
}

// Just at, one over, and far over the limit.
const SizeCase SizeCases[] = {{"Exactly512", 512}, {"Just513", 513}, {"Long2000", 2000}};

INSTANTIATE_TEST_SUITE_P(Sizes, UdpSizeLimitTest, ::testing::ValuesIn(SizeCases),
                         CaseName<SizeCase>);

// Over TCP the reply is never cut: a client retries over TCP to get what did
// not fit in 512 bytes, up to the largest message a length prefix holds.
class TcpSizeTest : public ProxyForwardingTest, public ::testing::WithParamInterface<SizeCase>
{
};

TEST_P(TcpSizeTest, LongReplyIsRelayedWhole)
{
    const std::string reply = ReplyOfSize(GetParam().Size);
    ASSERT_EQ(reply.size(), GetParam().Size);
    LoopbackUpstream upstream;
    ASSERT_TRUE(upstream.Bound());
    upstream.Start(reply);

    const TRequestContext context =
        Serve("fwd.example.com=^127.0.0.1:" + Port(upstream.Port()) + "\r\n", Request, false);
    upstream.Stop();

    EXPECT_EQ(Hex(context.Message), Hex(reply));
}

// 65535 is the largest size a 16-bit length prefix holds, so the largest reply TCP can carry.
const SizeCase TcpSizeCases[] = {{"Just513", 513}, {"Long2000", 2000}, {"Largest65535", 65535}};

INSTANTIATE_TEST_SUITE_P(Sizes, TcpSizeTest, ::testing::ValuesIn(TcpSizeCases), CaseName<SizeCase>);

// ---------------------------------------------------------------------------
// Several upstream servers, and items that are skipped

TEST_F(ProxyForwardingTest, SecondUpstreamAnswersAfterWrongFirst)
{
    LoopbackUpstream first;
    LoopbackUpstream second;
    ASSERT_TRUE(first.Bound() && second.Bound());
    // The first answers with ID 0x1235, so its reply is discarded and the second is asked.
    first.Start(Wire("12 35 80 83 00 01 00 00 00 00 00 00"
                     "03 'fwd' 07 'example' 03 'com' 00 00 01 00 01"));
    second.Start(Reply);

    const TRequestContext context = Serve("fwd.example.com=^127.0.0.1:" + Port(first.Port()) +
                                              ",127.0.0.1:" + Port(second.Port()) + "\r\n",
                                          Request);

    EXPECT_EQ(Hex(context.Message), Hex(Reply));
    // Each got one request; the first is not asked again after its wrong reply.
    EXPECT_EQ(first.Stop().size(), 1u);
    EXPECT_EQ(second.Stop().size(), 1u);
}

TEST_F(ProxyForwardingTest, FirstRightReplyEndsTheList)
{
    LoopbackUpstream first;
    LoopbackUpstream second;
    ASSERT_TRUE(first.Bound() && second.Bound());
    // OtherReply differs from Reply only in the record's address, so relaying it would show in the
    // comparison.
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
    LoopbackUpstream named;
    LoopbackUpstream numeric;
    ASSERT_TRUE(named.Bound() && numeric.Bound());
    named.Start(OtherReply);
    numeric.Start(Reply);

    // Items in order: a host name, a blank item, an item with no address, then the numeric one;
    // only the last is used.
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
    LoopbackUpstream upstream;
    ASSERT_TRUE(upstream.Bound());
    upstream.Start(Reply);

    // A CNAME line for a name whose target has a "^" entry: the answer holds the CNAME only, and
    // the target's upstream is not asked.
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
    // The upstream got nothing at all, over UDP.
    EXPECT_TRUE(upstream.Stop().empty());
}

TEST_F(ProxyForwardingTest, OverTcpUpstreamsAreAskedInOrderUntilOneAnswers)
{
    // The first has no TCP listener and refuses; the second answers another
    // ID; the third answers; the fourth must not be asked.
    LoopbackUpstream refusing("127.0.0.1", 0, false);
    LoopbackUpstream wrong("::1");
    LoopbackUpstream right;
    LoopbackUpstream unasked;
    // The second item needs the IPv6 loopback; without it the whole test is skipped.
    if (!wrong.Bound())
        GTEST_SKIP() << "no IPv6 loopback address";
    ASSERT_TRUE(refusing.Bound() && right.Bound() && unasked.Bound());
    wrong.Start(OtherIdReply);
    right.Start(Reply);
    unasked.Start(OtherReply);

    const TRequestContext context = Serve(
        "fwd.example.com=^127.0.0.1:" + Port(refusing.Port()) + ",[::1]:" + Port(wrong.Port()) +
            ",127.0.0.1:" + Port(right.Port()) + ",127.0.0.1:" + Port(unasked.Port()) + "\r\n",
        Request, false);
    // None of the four got a UDP datagram: a TCP question goes upstream over TCP only.
    for (LoopbackUpstream* upstream : {&refusing, &wrong, &right, &unasked})
        EXPECT_TRUE(upstream->Stop().empty()) << "a TCP question went upstream over UDP";

    EXPECT_EQ(Hex(context.Message), Hex(Reply));
    // The wrong upstream got one question and the engine went on to the next; refusing has no
    // connection to count.
    EXPECT_EQ(wrong.StreamMessages().size(), 1u);
    EXPECT_EQ(right.StreamMessages().size(), 1u);
    EXPECT_TRUE(unasked.StreamMessages().empty()) << "asked the next server after a valid reply";
    EXPECT_EQ(context.ProxySocket, -1);
}

// ---------------------------------------------------------------------------
// Waiting, and stopping the wait

TEST_F(ProxyForwardingTest, SilentUpstreamGivesNoReplyWhenRunningIsCleared)
{
    LoopbackUpstream upstream;
    ASSERT_TRUE(upstream.Bound());
    // Start with no reply: the socket takes requests and answers none.
    upstream.Start();

    // The clock starts before the scope, so elapsed covers the wait, the clear 200 ms in, and the
    // join in ClearRunningLater's destructor.
    const auto started = std::chrono::steady_clock::now();
    TRequestContext context;
    {
        // The wait on the silent upstream can end only through the flag being cleared.
        const ClearRunningLater clear(running_, 200ms);
        context = Serve("fwd.example.com=^127.0.0.1:" + Port(upstream.Port()) + "\r\n", Request);
    }
    const auto elapsed = std::chrono::steady_clock::now() - started;

    EXPECT_EQ(Hex(context.Message), "");
    EXPECT_EQ(upstream.Stop().size(), 1u);
    // 2 s is far above the 200 ms delay, so only a wait that ignored the flag would reach it.
    EXPECT_LT(elapsed, 2s) << "clearing Running did not end the wait";
    EXPECT_EQ(context.ProxySocket, -1);
}

TEST_F(ProxyForwardingTest, AfterRunningIsClearedRemainingServersAreSentToWithoutWait)
{
    LoopbackUpstream first;
    LoopbackUpstream second;
    LoopbackUpstream third;
    ASSERT_TRUE(first.Bound() && second.Bound() && third.Bound());
    // The first is silent, so the engine is waiting on it when the flag is cleared.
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
    // Each of the three got its request: clearing the flag stops the waiting, not the sending.
    EXPECT_EQ(first.Stop().size(), 1u);
    EXPECT_EQ(second.Stop().size(), 1u);
    EXPECT_EQ(third.Stop().size(), 1u);
    EXPECT_LT(elapsed, 2s);
}

// A TCP upstream that takes the connection but never answers: one that never
// accepts it (it waits in the listener's queue), and one that accepts and
// reads the question, on either family. Each wait ends when Running is
// cleared.
struct DeadTcpCase
{
    const char* Name;
    const char* Address;
    // Whether the upstream is started, so that it takes the connection and reads the question.
    bool Accepts;
};

class DeadTcpUpstreamTest : public ProxyForwardingTest,
                            public ::testing::WithParamInterface<DeadTcpCase>
{
};

TEST_P(DeadTcpUpstreamTest, ClearingRunningEndsTheWait)
{
    const DeadTcpCase& c = GetParam();
    LoopbackUpstream upstream(c.Address);
    if (!upstream.Bound() && IsIpv6(c.Address))
        GTEST_SKIP() << "no IPv6 loopback address";
    ASSERT_TRUE(upstream.Bound());
    // Without Start nothing accepts, so the connection stays queued at the listener.
    if (c.Accepts)
        upstream.Start();
    // IPv6 addresses go in brackets so the colon before the port is not read as part of the
    // address.
    const std::string item =
        IsIpv6(c.Address) ? "[" + std::string(c.Address) + "]" : std::string(c.Address);

    const auto started = std::chrono::steady_clock::now();
    TRequestContext context;
    {
        const ClearRunningLater clear(running_, 200ms);
        context = Serve("fwd.example.com=^" + item + ":" + Port(upstream.Port()) + "\r\n", Request,
                        false);
    }
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // Stopped only after timing, so its shutdown is not counted in elapsed.
    upstream.Stop();

    EXPECT_EQ(Hex(context.Message), "");
    EXPECT_LT(elapsed, 2s) << "clearing Running did not end the wait";
    EXPECT_EQ(context.ProxySocket, -1);
    if (c.Accepts) {
        // Only a started upstream reads a question to count.
        EXPECT_EQ(upstream.StreamMessages().size(), 1u) << "the question did not arrive";
    }
}

const DeadTcpCase DeadTcpCases[] = {
    {"NeverAccepts", "127.0.0.1", false},
    {"AcceptsAndStaysSilent", "127.0.0.1", true},
    {"Ipv6NeverAccepts", "::1", false},
    {"Ipv6AcceptsAndStaysSilent", "::1", true},
};

INSTANTIATE_TEST_SUITE_P(Upstreams, DeadTcpUpstreamTest, ::testing::ValuesIn(DeadTcpCases),
                         CaseName<DeadTcpCase>);

TEST_F(ProxyForwardingTest, SilentTcpUpstreamIsGivenUpAfterItsTimeAndTheNextIsAsked)
{
    // While the service runs, a silent upstream gets the time an upstream
    // gets over UDP, and no more; then the next one answers.
    constexpr auto Limit = std::chrono::milliseconds(ForwardPolls * ForwardPollMilliseconds);
    LoopbackUpstream silent;
    LoopbackUpstream next;
    ASSERT_TRUE(silent.Bound() && next.Bound());
    silent.Start();
    next.Start(Reply);

    const auto started = std::chrono::steady_clock::now();
    const TRequestContext context = Serve("fwd.example.com=^127.0.0.1:" + Port(silent.Port()) +
                                              ",127.0.0.1:" + Port(next.Port()) + "\r\n",
                                          Request, false);
    const auto elapsed = std::chrono::steady_clock::now() - started;

    EXPECT_EQ(Hex(context.Message), Hex(Reply));
    // The lower bound allows 200 ms less than Limit; the upper, twice Limit, still holds because
    // the next upstream answers at once.
    EXPECT_GE(elapsed, Limit - 200ms) << "the silent upstream was given up early";
    EXPECT_LT(elapsed, 2 * Limit) << "the wait for the silent upstream was not bounded";
    // The silent upstream got the question, so the time went on waiting for its reply, not on
    // connecting.
    EXPECT_EQ(silent.StreamMessages().size(), 1u);
}

// ---------------------------------------------------------------------------
// Ports

struct DefaultPortCase
{
    const char* Name;
    // The zone value with its "^"; Address is where this test listens on port 53.
    const char* Entry;
    const char* Address = "127.0.0.1";
};

class DefaultPortTest : public ProxyForwardingTest,
                        public ::testing::WithParamInterface<DefaultPortCase>
{
};

TEST_P(DefaultPortTest, MeansPort53)
{
    const std::string zone = std::string("fwd.example.com=") + GetParam().Entry + "\r\n";
    // Port 53 without a TCP listener. The bind may fail for want of rights, for a missing address,
    // or because the port is taken.
    LoopbackUpstream upstream(GetParam().Address, 53, false);
    // errno is read as the failed bind left it: EADDRNOTAVAIL for an address the host lacks.
    if (!upstream.Bound() && errno == EADDRNOTAVAIL)
        GTEST_SKIP() << "no IPv6 loopback address";
    if (upstream.Bound()) {
        // Port 53 of loopback is ours: the request must arrive there.
        upstream.Start(Reply);
        const TRequestContext context = Serve(zone, Request);
        EXPECT_EQ(Hex(context.Message), Hex(Reply));
        EXPECT_EQ(upstream.Stop().size(), 1u);
        return;
    }
    // Any other failure, such as lacking the rights for a port under 1024, goes on below.
    if (errno == EADDRINUSE)
        GTEST_SKIP() << "another program serves port 53 of " << GetParam().Address;
    // Not allowed to serve port 53: the request leaves for nowhere; the
    // engine must neither fail nor wait once Running is cleared.
    TRequestContext context;
    {
        // The request goes to a port nothing here reads, so only the cleared flag ends the wait.
        const ClearRunningLater clear(running_, 200ms);
        context = Serve(zone, Request);
    }
    EXPECT_EQ(Hex(context.Message), "");
    EXPECT_EQ(context.ProxySocket, -1);
}

// Each spelling stands for port 53: no port, zero, not a number, empty, and IPv6 without brackets
// or without a port.
const DefaultPortCase DefaultPortCases[] = {
    {"NoPort", "^127.0.0.1"},
    {"PortZero", "^127.0.0.1:0"},
    {"PortNotANumber", "^127.0.0.1:abc"},
    {"PortEmpty", "^127.0.0.1:"},
    // An IPv6 address without brackets has no port: its colons are its own.
    {"Ipv6WithoutBrackets", "^::1", "::1"},
    {"Ipv6InBracketsWithoutPort", "^[::1]", "::1"},
    {"Ipv6PortEmpty", "^[::1]:", "::1"},
    {"Ipv6PortZero", "^[::1]:0", "::1"},
};

INSTANTIATE_TEST_SUITE_P(Items, DefaultPortTest, ::testing::ValuesIn(DefaultPortCases),
                         CaseName<DefaultPortCase>);

TEST_F(ProxyForwardingTest, HexadecimalPort)
{
    LoopbackUpstream upstream;
    ASSERT_TRUE(upstream.Bound());
    upstream.Start(Reply);
    char hex[16];
    // Port 5353 is written "0x14E9"; 16 bytes hold "0x" and at most four hex digits with room to
    // spare.
    std::snprintf(hex, sizeof hex, "0x%X", upstream.Port());

    const TRequestContext context =
        Serve(std::string("fwd.example.com=^127.0.0.1:") + hex + "\r\n", Request);

    EXPECT_EQ(Hex(context.Message), Hex(Reply));
    EXPECT_EQ(upstream.Stop().size(), 1u);
}

// ---------------------------------------------------------------------------
// Reading an item

struct ParseCase
{
    const char* Name;
    const char* Item; // as CommaItem gives it: trimmed
    const char* Address;
    std::uint16_t Port;
    bool Ipv6;
    // The address forwarding sends to, in canonical form; empty: skipped.
    const char* Target;
};

TEST(ParseUpstreamTest, ReadsAddressPortAndFamily)
{
    // Brackets, or more than one colon, make an item IPv6; the port follows "]:" or, for IPv4, the
    // single colon, and a missing or unreadable port gives 53. Address keeps the text as written,
    // while Target is its canonical form: a scope after "%" is dropped and 127.1 becomes
    // 127.0.0.1. An item whose address is no numeric address of its family, bracketed IPv4
    // included, keeps its family flag but gives no target.
    const ParseCase cases[] = {
        {"Ipv4", "192.0.2.53", "192.0.2.53", 53, false, "192.0.2.53"},
        {"Ipv4WithPort", "192.0.2.53:5353", "192.0.2.53", 5353, false, "192.0.2.53"},
        {"Ipv4ShortForm", "127.1:5353", "127.1", 5353, false, "127.0.0.1"},
        {"Ipv6InBracketsWithPort", "[2001:db8::53]:5353", "2001:db8::53", 5353, true,
         "2001:db8::53"},
        {"Ipv6InBrackets", "[2001:db8::53]", "2001:db8::53", 53, true, "2001:db8::53"},
        // Not 0.0.7.209 port 53, as the text before the first colon read.
        {"Ipv6WithoutBrackets", "2001:db8::53", "2001:db8::53", 53, true, "2001:db8::53"},
        {"Ipv6LongForm", "[2001:0db8:0:0::0053]:53", "2001:0db8:0:0::0053", 53, true,
         "2001:db8::53"},
        {"Ipv6Mapped", "::ffff:192.0.2.53", "::ffff:192.0.2.53", 53, true, "::ffff:192.0.2.53"},
        {"Ipv6WithScope", "[fe80::1%lo]:5353", "fe80::1%lo", 5353, true, "fe80::1"},
        {"BlanksInsideBrackets", "[ ::1 ] : 5353", "::1", 5353, true, "::1"},
        {"Ipv6PortNotANumber", "[::1]:dns", "::1", 53, true, "::1"},
        {"BracketNotClosed", "[2001:db8::53:5353", "", 53, true, ""},
        {"TextAfterBracket", "[2001:db8::53]5353", "", 53, true, ""},
        {"Ipv4InBrackets", "[192.0.2.53]:53", "192.0.2.53", 53, true, ""},
        {"Ipv4WithTwoColons", "192.0.2.53:53:1", "192.0.2.53:53:1", 53, true, ""},
        {"Ipv6NotHex", "2001:db8::zz", "2001:db8::zz", 53, true, ""},
        {"HostName", "dns.example.net:53", "dns.example.net", 53, false, ""},
        {"Empty", "", "", 53, false, ""},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TUpstream upstream = ParseUpstream(c.Item);
        EXPECT_EQ(upstream.Address, c.Address);
        EXPECT_EQ(upstream.Port, c.Port);
        EXPECT_EQ(upstream.Ipv6, c.Ipv6);
        // UpstreamAddress turns the parsed item into a socket address; a Length of 0 marks an item
        // that forwarding skips.
        const net::TPeerAddress target = UpstreamAddress(upstream);
        EXPECT_EQ(net::PeerAddressText(target), c.Target);
        // The port is checked only where there is an address to carry it.
        if (target.Length != 0) {
            EXPECT_EQ(net::PeerAddressPort(target), c.Port);
        }
    }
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
    // Filled by hand instead of through Serve: RequestCopy is what goes upstream, and ID, name and
    // type are what a reply is matched against.
    TRequestContext context;
    context.RequestCopy = Request;
    context.QueryID = 0x1234;
    context.QName = "fwd.example.com";
    context.QType = 1;
    // Message starts as an answer of the server's own, so the test sees ForwardQuery empty it even
    // when no upstream is tried.
    context.Message = Wire("12 34 85 00 00 01 00 00 00 00 00 00"
                           "03 'fwd' 07 'example' 03 'com' 00 00 01 00 01");
    context.ServesUdp = GetParam().Udp;
    std::string entry = GetParam().Entry;

    // entry is passed by reference; emptying it is part of the result.
    ForwardQuery(context, entry);

    EXPECT_EQ(entry, "");
    EXPECT_EQ(Hex(context.Message), "");
    EXPECT_EQ(context.ProxySocket, -1);
}

// No entry here holds an item with a numeric address of its family, so no upstream is asked; the
// empty list and host names run over both transports.
const EntryCase EntryCases[] = {
    {"NoItems", "^", true},
    {"NoItemsOverTcp", "^", false},
    {"OnlyHostNames", "^localhost:9,example.com", true},
    {"OnlyHostNamesOverTcp", "^localhost:9,example.com", false},
    {"BracketNotClosed", "^[::1:9", true},
    {"TextAfterBracket", "^[::1]9", false},
    {"Ipv4InBrackets", "^[127.0.0.1]:9", true},
    {"Ipv4WithTwoColons", "^127.0.0.1:9:9", false},
};

INSTANTIATE_TEST_SUITE_P(Entries, ForwardQueryEntryTest, ::testing::ValuesIn(EntryCases),
                         CaseName<EntryCase>);

TEST_F(ProxyForwardingTest, ForwardQueryEmptiesEntryAfterRelaying)
{
    LoopbackUpstream upstream;
    ASSERT_TRUE(upstream.Bound());
    upstream.Start(Reply);
    TRequestContext context;
    context.RequestCopy = Request;
    context.QueryID = 0x1234;
    context.QName = "fwd.example.com";
    context.QType = 1;
    context.ServesUdp = true;
    // The "^" stays at the front, as in a zone line's value.
    std::string entry = "^127.0.0.1:" + Port(upstream.Port());

    ForwardQuery(context, entry);

    EXPECT_EQ(entry, "");
    // The relayed reply fills Message, which started empty here.
    EXPECT_EQ(Hex(context.Message), Hex(Reply));
    EXPECT_EQ(context.ProxySocket, -1);
}

} // namespace
} // namespace velmora::query
