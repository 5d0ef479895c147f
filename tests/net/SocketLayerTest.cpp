// Tests of the socket layer. Every socket here lives on 127.0.0.1 (or ::1,
// 127.0.0.53 where the test says why); the
// helpers that set up and inspect sockets use the plain POSIX calls, so that
// the layer is checked against the system rather than against itself.
#include "net/SocketLayer.h"

#include "support/common/Printers.h"
#include "support/common/Sockets.h"

#include <arpa/inet.h>
#include <array>
#include <cstdint>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace velmora::net {
namespace {

using velmora::test::BindUdp;
using velmora::test::CaseName;
using velmora::test::LocalPort;
using velmora::test::Loopback;
using velmora::test::OwnedSocket;
using velmora::test::PrintTo;

// Reads the socket's bound IPv4 address back as dotted text through getsockname and inet_ntop, and
// gives an empty string when getsockname fails, so a comparison with an expected address then
// fails the test.
std::string LocalAddress(int handle)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    std::array<char, INET_ADDRSTRLEN> text{};
    return ::inet_ntop(AF_INET, &address.sin_addr, text.data(), text.size());
}

// F_GETFD fails once the number no longer names an open descriptor, so -1 here is how the tests
// see that a socket was closed.
bool IsOpenDescriptor(int handle)
{
    return ::fcntl(handle, F_GETFD) != -1;
}

// A failing fcntl counts as blocking, so a closed handle also fails an IsNonBlocking check.
bool IsNonBlocking(int handle)
{
    const int flags = ::fcntl(handle, F_GETFL);
    return flags != -1 && (flags & O_NONBLOCK) != 0;
}

// Reads an integer option at SOL_SOCKET level, such as SO_TYPE, SO_BROADCAST or SO_DOMAIN; gives
// -1 when getsockopt fails.
int IntOption(int handle, int option)
{
    int value = -1;
    socklen_t length = sizeof value;
    if (::getsockopt(handle, SOL_SOCKET, option, &value, &length) != 0)
        return -1;
    return value;
}

// poll returns how many entries have events, so 1 means this one entry became ready within the
// limit; a timeout gives 0 and an error -1, both false. A hang-up or error on the socket also
// counts as ready.
bool WaitFor(int handle, short events, int milliseconds = 1000)
{
    pollfd entry{handle, events, 0};
    return ::poll(&entry, 1, milliseconds) == 1;
}

// A name that no look-up can find and that never leaves this machine: its
// first label is longer than the 63 bytes a DNS query can carry.
std::string UnresolvableName()
{
    return std::string(64, 'a') + ".invalid";
}

// ---------------------------------------------------------------------------
// ParseAddress and IsNumericAddress

struct AddressCase
{
    // Passed to CaseName to label each instance, so it must be usable as a test name.
    const char* Name;
    std::string_view Text;
    // Expected from both ParseAddress and IsNumericAddress.
    bool Valid;
    std::uint32_t HostOrder; // looked at only when valid
};

class ParseAddressTest : public ::testing::TestWithParam<AddressCase>
{
};

// Besides the parsed address, checks that IsNumericAddress agrees with ParseAddress's validity on
// every row.
TEST_P(ParseAddressTest, GivesAddressAndValidity)
{
    const AddressCase& c = GetParam();
    const TParsedAddress parsed = ParseAddress(c.Text);
    EXPECT_EQ(parsed.Valid, c.Valid);
    if (c.Valid) {
        EXPECT_EQ(ntohl(parsed.Address), c.HostOrder);
    }
    EXPECT_EQ(IsNumericAddress(c.Text), c.Valid);
}

const AddressCase AddressCases[] = {
    {"EmptyIsAnyAddress", "", true, 0},
    {"AnyAddressWrittenOut", "0.0.0.0", true, 0},
    {"LimitedBroadcast", "255.255.255.255", true, 0xFFFFFFFF},
    {"DottedQuad", "10.0.0.1", true, 0x0A000001},
    {"ShortForm", "127.1", true, 0x7F000001},
    {"HexadecimalPart", "0x0A.0.0.1", true, 0x0A000001},
    {"OctalPart", "012.0.0.1", true, 0x0A000001},
    {"OtherTextForZero", "0", false, 0},
    {"ZeroWithLeadingZeros", "0.0.0.00", false, 0},
    {"BroadcastNotWrittenOut", "0xFFFFFFFF", false, 0},
    {"SingleLabelHostName", "localhost", false, 0},
    {"DomainName", "www.example.com", false, 0},
    {"PartAbove255", "256.0.0.1", false, 0},
    {"FiveParts", "1.2.3.4.5", false, 0},
};

// Makes one test per row, named Table/ParseAddressTest... with the row's Name as suffix.
INSTANTIATE_TEST_SUITE_P(Table, ParseAddressTest, ::testing::ValuesIn(AddressCases),
                         CaseName<AddressCase>);

TEST(ParseAddress, ReadsOnlyTheTextItIsGiven)
{
    // The view ends before the last digit; the converter must not read on.
    const std::string_view text("10.0.0.12", 8);
    const TParsedAddress parsed = ParseAddress(text);
    ASSERT_TRUE(parsed.Valid);
    EXPECT_EQ(ntohl(parsed.Address), 0x0A000001u);
}

// ---------------------------------------------------------------------------
// Address records and host look-up

TEST(SocketAddress, NumericTextGivesFamilyPortAndAddress)
{
    // A numeric address needs no look-up; the test checks every field of the record.
    const sockaddr_in address = BuildSocketAddress("10.1.2.3", 8053);
    EXPECT_EQ(address.sin_family, AF_INET);
    // The port is stored in network order, while AddressPort below gives it back in host order.
    EXPECT_EQ(address.sin_port, htons(8053));
    EXPECT_EQ(address.sin_addr.s_addr, htonl(0x0A010203));
    // The padding bytes are expected zeroed so that two records for the same address compare equal
    // byte for byte.
    for (const unsigned char b : address.sin_zero)
        EXPECT_EQ(b, 0);
    EXPECT_EQ(AddressText(address), "10.1.2.3");
    EXPECT_EQ(AddressPort(address), 8053);
}

TEST(SocketAddress, UnresolvableNameGivesAnyAddressWithThePort)
{
    // When the name cannot be resolved the record still carries the family and port, with the any
    // address 0.
    const sockaddr_in address = BuildSocketAddress(UnresolvableName(), 4321);
    EXPECT_EQ(address.sin_family, AF_INET);
    EXPECT_EQ(address.sin_addr.s_addr, 0u);
    EXPECT_EQ(address.sin_port, htons(4321));
}

TEST(SocketAddress, HostNameIsResolved)
{
    // "localhost" comes from the hosts file, without any DNS traffic.
    EXPECT_EQ(ResolveHostAddress("localhost"), "127.0.0.1");
    // A failed look-up is reported as an empty string, not an exception.
    EXPECT_EQ(ResolveHostAddress(UnresolvableName()), "");
    const sockaddr_in address = BuildSocketAddress("localhost", 53);
    EXPECT_EQ(address.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(address.sin_port, htons(53));
}

// ---------------------------------------------------------------------------
// Socket variables: creating, opening and closing

TEST(SocketVariable, CloseSocketOfNoSocketDoesNothing)
{
    // Closing an empty variable is expected to be a no-op that keeps NoSocket.
    int socket = NoSocket;
    CloseSocket(socket);
    EXPECT_EQ(socket, NoSocket);
}

TEST(SocketVariable, CloseSocketClosesAndLeavesNoSocket)
{
    // The handle is copied first because CloseSocket resets the variable, and the copy is what
    // shows the descriptor itself was closed.
    int socket = BindUdp(0);
    ASSERT_NE(socket, NoSocket);
    const int handle = socket;
    CloseSocket(socket);
    EXPECT_EQ(socket, NoSocket);
    EXPECT_FALSE(IsOpenDescriptor(handle));
}

TEST(SocketVariable, OpenUdpSocketMakesUnboundNonBlockingDatagramSocket)
{
    OwnedSocket socket;
    // Bind flag clear: the socket is made but never bound, so getsockname reports port 0.
    OpenUdpSocket(socket.Handle, false, "127.0.0.1", 0, false, false);
    ASSERT_NE(socket.Handle, NoSocket);
    EXPECT_EQ(IntOption(socket.Handle, SO_TYPE), SOCK_DGRAM);
    EXPECT_TRUE(IsNonBlocking(socket.Handle));
    EXPECT_EQ(LocalPort(socket.Handle), 0) << "bound although the bind flag was clear";
    EXPECT_EQ(IntOption(socket.Handle, SO_BROADCAST), 0);
}

TEST(SocketVariable, OpenUdpSocketBindsAndAllowsBroadcastWhenAsked)
{
    OwnedSocket socket;
    // Bind and broadcast flags set with port 0, so the kernel picks a free port on 127.0.0.1.
    OpenUdpSocket(socket.Handle, true, "127.0.0.1", 0, false, true);
    ASSERT_NE(socket.Handle, NoSocket);
    EXPECT_NE(LocalPort(socket.Handle), 0);
    EXPECT_EQ(LocalAddress(socket.Handle), "127.0.0.1");
    EXPECT_NE(IntOption(socket.Handle, SO_BROADCAST), 0);
}

TEST(SocketVariable, OpenUdpSocketLeavesHeldSocketUnchanged)
{
    // A socket made outside the layer and never bound, put in the variable before the call.
    OwnedSocket unbound(::socket(AF_INET, SOCK_DGRAM, 0));
    ASSERT_NE(unbound.Handle, NoSocket);

    const int before = unbound.Handle;
    // Although bind and broadcast are asked for, a variable that already holds a socket is
    // expected to be left as it is: same number, unbound, no broadcast.
    OpenUdpSocket(unbound.Handle, true, "127.0.0.1", 0, false, true);
    EXPECT_EQ(unbound.Handle, before);
    EXPECT_EQ(LocalPort(unbound.Handle), 0) << "the held socket was bound";
    EXPECT_EQ(IntOption(unbound.Handle, SO_BROADCAST), 0);
}

TEST(SocketVariable, OpenUdpSocketWhoseBindFailsLeavesNoSocket)
{
    // Holds a port so that a second bind to it fails.
    OwnedSocket taken(BindUdp(0));
    ASSERT_NE(taken.Handle, NoSocket);
    OwnedSocket socket;
    // The failed bind must not leave an unbound socket behind: the variable is expected back at
    // NoSocket.
    OpenUdpSocket(socket.Handle, true, "127.0.0.1", LocalPort(taken.Handle), false, false);
    EXPECT_EQ(socket.Handle, NoSocket);
}

TEST(SocketVariable, CreateTcpSocketOnlyIntoAnEmptyVariable)
{
    OwnedSocket socket;
    CreateTcpSocket(socket.Handle);
    ASSERT_NE(socket.Handle, NoSocket);
    EXPECT_EQ(IntOption(socket.Handle, SO_TYPE), SOCK_STREAM);
    EXPECT_TRUE(IsNonBlocking(socket.Handle));

    const int before = socket.Handle;
    // A second call on a filled variable must keep the handle, otherwise the first descriptor
    // would be lost.
    CreateTcpSocket(socket.Handle);
    EXPECT_EQ(socket.Handle, before);
}

TEST(SocketVariable, TcpListenerListensAndOthersDoNot)
{
    OwnedSocket listener;
    // Port 0 lets the kernel pick a free port; 5 is the backlog.
    OpenTcpListener(listener.Handle, "127.0.0.1", 0, 5, false);
    ASSERT_NE(listener.Handle, NoSocket);
    EXPECT_TRUE(IsListeningSocket(listener.Handle));
    EXPECT_TRUE(IsNonBlocking(listener.Handle));
    EXPECT_EQ(LocalAddress(listener.Handle), "127.0.0.1");

    // A bound UDP socket, a plain unlistened TCP socket and NoSocket must all read as not
    // listening.
    OwnedSocket udp(BindUdp(0));
    OwnedSocket tcp(::socket(AF_INET, SOCK_STREAM, 0));
    EXPECT_FALSE(IsListeningSocket(udp.Handle));
    EXPECT_FALSE(IsListeningSocket(tcp.Handle));
    EXPECT_FALSE(IsListeningSocket(NoSocket));
}

TEST(SocketVariable, TcpListenerOnTakenPortLeavesNoSocket)
{
    OwnedSocket first;
    OpenTcpListener(first.Handle, "127.0.0.1", 0, 5, false);
    ASSERT_NE(first.Handle, NoSocket);
    OwnedSocket second;
    // The first listener holds this port, so listening again on it is expected to fail and leave
    // NoSocket.
    OpenTcpListener(second.Handle, "127.0.0.1", LocalPort(first.Handle), 5, false);
    EXPECT_EQ(second.Handle, NoSocket);
}

// ---------------------------------------------------------------------------
// Connections

class TcpConnectionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test gets its own listener on a port the kernel picks.
        OpenTcpListener(listener_.Handle, "127.0.0.1", 0, 5, false);
        ASSERT_NE(listener_.Handle, NoSocket);
    }

    // A blocking client connected to the listener; the connection waits in
    // the listener's backlog until accepted.
    void Connect()
    {
        // A blocking client: connect returns once the kernel has finished the handshake, before
        // any accept.
        client_.Handle = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_NE(client_.Handle, NoSocket);
        const sockaddr_in address = Loopback(LocalPort(listener_.Handle));
        ASSERT_EQ(
            ::connect(client_.Handle, reinterpret_cast<const sockaddr*>(&address), sizeof address),
            0);
        // Waits until the listener reports the connection in its backlog, so that the layer's
        // accept finds it.
        ASSERT_TRUE(WaitFor(listener_.Handle, POLLIN));
    }

    // Connects and accepts through the layer into server_.
    void Establish()
    {
        ASSERT_NO_FATAL_FAILURE(Connect());
        // The first argument receives the accepted socket, the second is the listener to take it
        // from.
        AcceptConnection(server_.Handle, listener_.Handle);
        ASSERT_NE(server_.Handle, NoSocket);
    }

    void ClientSends(std::string_view bytes)
    {
        // The whole buffer must go in one send; the wait then makes the server side readable
        // before the test inspects it.
        ASSERT_EQ(::send(client_.Handle, bytes.data(), bytes.size(), 0),
                  static_cast<ssize_t>(bytes.size()));
        ASSERT_TRUE(WaitFor(server_.Handle, POLLIN));
    }

    void ClientCloses()
    {
        ::close(client_.Handle);
        client_.Handle = NoSocket;
        // POLLRDHUP reports that the peer shut its side, so the later checks see the closed state
        // rather than racing it.
        ASSERT_TRUE(WaitFor(server_.Handle, POLLIN | POLLRDHUP));
    }

    OwnedSocket listener_;
    OwnedSocket client_;
    OwnedSocket server_;
};

TEST_F(TcpConnectionTest, AcceptWithNothingWaitingClosesHeldSocketAndLeavesNoSocket)
{
    // A socket held in the variable, to show that AcceptConnection closes it even when no
    // connection waits.
    int socket = BindUdp(0);
    ASSERT_NE(socket, NoSocket);
    const int held = socket;
    // No Connect was made, so the backlog is empty and nothing can be accepted.
    AcceptConnection(socket, listener_.Handle);
    EXPECT_EQ(socket, NoSocket);
    EXPECT_FALSE(IsOpenDescriptor(held)) << "the socket held before was not closed";
}

TEST_F(TcpConnectionTest, AcceptTakesWaitingConnectionNonBlocking)
{
    ASSERT_NO_FATAL_FAILURE(Establish());
    EXPECT_TRUE(IsNonBlocking(server_.Handle));
    EXPECT_FALSE(IsListeningSocket(server_.Handle));
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    ASSERT_EQ(::getpeername(server_.Handle, reinterpret_cast<sockaddr*>(&peer), &length), 0);
    // The peer port matching the client's local port shows the accepted socket belongs to this
    // client.
    EXPECT_EQ(ntohs(peer.sin_port), LocalPort(client_.Handle));
}

TEST_F(TcpConnectionTest, ConnectionAliveFollowsThePeer)
{
    // NoSocket is expected to read as not alive and Closed, without any system call failing the
    // test.
    EXPECT_FALSE(ConnectionAlive(NoSocket));
    EXPECT_EQ(PeekConnection(NoSocket), TConnectionState::Closed);
    ASSERT_NO_FATAL_FAILURE(Establish());
    EXPECT_TRUE(ConnectionAlive(server_.Handle)) << "open, nothing waiting";
    EXPECT_EQ(PeekConnection(server_.Handle), TConnectionState::Idle);

    ASSERT_NO_FATAL_FAILURE(ClientSends("abc"));
    ASSERT_NO_FATAL_FAILURE(ClientCloses());
    // A peer that has closed but left unread bytes still counts as alive, because those bytes can
    // be read.
    EXPECT_TRUE(ConnectionAlive(server_.Handle)) << "closed by the peer, data still waiting";
    EXPECT_EQ(PeekConnection(server_.Handle), TConnectionState::DataWaiting);

    // The test only peeked: all three bytes are still there.
    std::array<char, 8> buffer{};
    std::size_t count = buffer.size();
    // count goes in as the buffer size and comes back as the number of bytes read.
    ReceiveData(server_.Handle, buffer.data(), count);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(std::string_view(buffer.data(), count), "abc");
    // With all bytes read, the peer's close is what is left, so the connection now reads as
    // closed.
    EXPECT_FALSE(ConnectionAlive(server_.Handle)) << "closed by the peer, all read";
    EXPECT_EQ(PeekConnection(server_.Handle), TConnectionState::Closed);
}

TEST_F(TcpConnectionTest, StreamDataBothWays)
{
    ASSERT_NO_FATAL_FAILURE(Establish());
    std::array<char, 16> buffer{};
    std::size_t count = buffer.size();
    // The accepted socket does not block: with nothing sent, the read reports 0 bytes at once.
    ReceiveData(server_.Handle, buffer.data(), count);
    EXPECT_EQ(count, 0u) << "nothing was waiting";

    // Seven bytes: a two-byte big-endian length of 5 followed by the five bytes it counts, as a
    // reply is framed over TCP.
    const std::string reply("\x00\x05hello", 7);
    count = reply.size();
    SendData(server_.Handle, reply.data(), count);
    EXPECT_EQ(count, reply.size());
    ASSERT_TRUE(WaitFor(client_.Handle, POLLIN));
    std::array<char, 16> received{};
    ASSERT_EQ(::recv(client_.Handle, received.data(), received.size(), 0), 7);
    EXPECT_EQ(std::string(received.data(), 7), reply);
}

TEST_F(TcpConnectionTest, CanWriteIsFalseWhileTheSendBufferIsFull)
{
    ASSERT_NO_FATAL_FAILURE(Establish());
    // A fresh connection has room to send and nothing to read.
    EXPECT_TRUE(CanWrite(server_.Handle));
    EXPECT_FALSE(CanRead(server_.Handle));

    // The client never reads, so the server's sends fill both buffers.
    const std::vector<char> chunk(64 * 1024, 'x');
    // At most 4096 chunks of 64 KiB; MSG_DONTWAIT makes the send fail rather than wait once the
    // server's send buffer and the client's receive buffer are full, which ends the loop.
    for (int i = 0; i < 4096; ++i) {
        if (::send(server_.Handle, chunk.data(), chunk.size(), MSG_DONTWAIT) < 0)
            break;
    }
    EXPECT_FALSE(CanWrite(server_.Handle));
}

// ---------------------------------------------------------------------------
// Datagrams and polling

TEST(Datagram, CanReadAndCanWriteOnDatagramSocket)
{
    // NoSocket is neither readable nor writable.
    EXPECT_FALSE(CanRead(NoSocket));
    EXPECT_FALSE(CanWrite(NoSocket));

    OwnedSocket receiver(BindUdp(0));
    OwnedSocket sender(BindUdp(0));
    ASSERT_NE(receiver.Handle, NoSocket);
    ASSERT_NE(sender.Handle, NoSocket);
    // A datagram socket with nothing queued can be written to but not read from.
    EXPECT_FALSE(CanRead(receiver.Handle));
    EXPECT_TRUE(CanWrite(receiver.Handle));

    const sockaddr_in to = Loopback(LocalPort(receiver.Handle));
    // One byte from the second socket to the receiver's port on loopback.
    ASSERT_EQ(::sendto(sender.Handle, "x", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
              1);
    ASSERT_TRUE(WaitFor(receiver.Handle, POLLIN));
    EXPECT_TRUE(CanRead(receiver.Handle));
}

TEST(Datagram, SendAndReceiveRoundTripWithSender)
{
    OwnedSocket receiver;
    OwnedSocket sender;
    // Both sockets are bound on loopback, so the receiver can report the sender's exact port.
    OpenUdpSocket(receiver.Handle, true, "127.0.0.1", 0, false, false);
    OpenUdpSocket(sender.Handle, true, "127.0.0.1", 0, false, false);
    ASSERT_NE(receiver.Handle, NoSocket);
    ASSERT_NE(sender.Handle, NoSocket);

    // The payload has zero bytes inside; sizeof less one drops only the literal's terminating
    // zero, leaving 15 bytes, so a length taken from a C string would come out short.
    static constexpr char Bytes[] = "\x12\x34\x00\x01zero\x00inside";
    const std::string payload(Bytes, sizeof Bytes - 1);
    std::size_t count = payload.size();
    // count goes in as the number of bytes to send and comes back as the number sent.
    SendDatagram(sender.Handle, payload.data(), count, LocalPort(receiver.Handle), "127.0.0.1");
    EXPECT_EQ(count, payload.size());
    ASSERT_TRUE(WaitFor(receiver.Handle, POLLIN));

    std::array<char, 64> buffer{};
    count = buffer.size();
    std::uint16_t port = 0;
    std::string address;
    // Besides the bytes, fills in the sender's port and dotted address.
    ReceiveDatagram(receiver.Handle, buffer.data(), count, port, address);
    ASSERT_EQ(count, payload.size());
    EXPECT_EQ(std::string(buffer.data(), count), payload);
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_EQ(port, LocalPort(sender.Handle));
}

TEST(Datagram, SendToHostNameResolvesIt)
{
    OwnedSocket receiver(BindUdp(0));
    OwnedSocket sender;
    // Not bound and no address: the system picks the source when the datagram is sent.
    OpenUdpSocket(sender.Handle, false, "", 0, false, false);
    ASSERT_NE(receiver.Handle, NoSocket);
    ASSERT_NE(sender.Handle, NoSocket);

    std::size_t count = 3;
    // The destination is a host name, which must be resolved before sending; arrival at the
    // receiver shows it was.
    SendDatagram(sender.Handle, "abc", count, LocalPort(receiver.Handle), "localhost");
    EXPECT_EQ(count, 3u);
    EXPECT_TRUE(WaitFor(receiver.Handle, POLLIN));
}

TEST(Datagram, FailedTrafficReportsZeroAndKeepsSender)
{
    OwnedSocket receiver(BindUdp(0));
    ASSERT_NE(receiver.Handle, NoSocket);

    std::array<char, 16> buffer{};
    std::size_t count = buffer.size();
    std::uint16_t port = 7;
    std::string address = "unchanged";
    // With no datagram waiting, the test expects count 0 and port and address left as they were,
    // so callers must check count before using them.
    ReceiveDatagram(receiver.Handle, buffer.data(), count, port, address);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(port, 7);
    EXPECT_EQ(address, "unchanged");

    count = 3;
    // Sending on NoSocket is expected to report zero bytes rather than fail.
    SendDatagram(NoSocket, "abc", count, LocalPort(receiver.Handle), "127.0.0.1");
    EXPECT_EQ(count, 0u);
}

// ---------------------------------------------------------------------------
// Starting and stopping the library

// ---------------------------------------------------------------------------
// IPv6 for the listeners

struct Ipv6TextCase
{
    const char* Name;
    std::string Text;
    bool Valid;
    std::string Written; // AddressText of the result, when valid
};

TEST(Ipv6Address, ParsedWithScopeAndWrittenBack)
{
    // The scope ids expected below are this interface index.
    const unsigned loopback = ::if_nametoindex("lo");
    ASSERT_NE(loopback, 0u);
    // The long form is written back compressed, a numeric scope is written back as the interface
    // name, and an unknown interface, an empty scope, IPv4 text, brackets, an inner zero byte (a
    // four-byte string) and empty text are all refused.
    const std::vector<Ipv6TextCase> cases = {
        {"Loopback", "::1", true, "::1"},
        {"AnyAddress", "::", true, "::"},
        {"LongForm", "fd00:0:0::10", true, "fd00::10"},
        {"ScopeByName", "fe80::1%lo", true, "fe80::1%lo"},
        {"ScopeByNumber", "fe80::1%" + std::to_string(loopback), true, "fe80::1%lo"},
        {"ScopeOfNoInterface", "fe80::1%no-such-if0", false, ""},
        {"EmptyScope", "fe80::1%", false, ""},
        {"Ipv4", "127.0.0.1", false, ""},
        {"Brackets", "[::1]", false, ""},
        {"ZeroByteInside", std::string("::1\0", 4), false, ""},
        {"Empty", "", false, ""},
    };
    for (const Ipv6TextCase& c : cases) {
        sockaddr_in6 address{};
        // Each case is named in the message, since one test runs the whole list.
        ASSERT_EQ(ParseIpv6Address(c.Text, 5300, address), c.Valid) << c.Name;
        if (!c.Valid)
            continue;
        EXPECT_EQ(address.sin6_family, AF_INET6) << c.Name;
        EXPECT_EQ(AddressPort(address), 5300) << c.Name;
        EXPECT_EQ(AddressText(address), c.Written) << c.Name;
        // A written form without '%' must have scope id 0; one with a scope must have the loopback
        // index.
        EXPECT_EQ(address.sin6_scope_id, c.Written.find('%') == std::string::npos ? 0 : loopback)
            << c.Name;
    }
}

// Like IntOption, but reads IPV6_V6ONLY at IPPROTO_IPV6 level; -1 when getsockopt fails.
int Ipv6OnlyOption(int handle)
{
    int value = -1;
    socklen_t length = sizeof value;
    if (::getsockopt(handle, IPPROTO_IPV6, IPV6_V6ONLY, &value, &length) != 0)
        return -1;
    return value;
}

// systemd-resolved holds 127.0.0.53:53 on most desktops: the listeners on
// [::] take IPv6 only, so they bind beside it on the same port.
TEST(Ipv6Listener, AnyAddressBindsBesideAnIpv4SocketOnThePort)
{
    if (!MachineHasIpv6())
        GTEST_SKIP() << "this machine has no IPv6";
    for (const bool tcp : {true, false}) {
        OwnedSocket stub(::socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0));
        sockaddr_in stubAddress = Loopback(0);
        ::inet_pton(AF_INET, "127.0.0.53", &stubAddress.sin_addr);
        ASSERT_EQ(::bind(stub.Handle, reinterpret_cast<const sockaddr*>(&stubAddress),
                         sizeof stubAddress),
                  0);
        // Only the TCP stub listens; the short-circuit skips listen for UDP.
        ASSERT_TRUE(!tcp || ::listen(stub.Handle, 1) == 0);
        const std::uint16_t port = LocalPort(stub.Handle);

        OwnedSocket listener;
        if (tcp)
            OpenTcpListener(listener.Handle, "::", port, 5, true);
        else
            OpenUdpSocket(listener.Handle, true, "::", port, true, false);
        ASSERT_NE(listener.Handle, NoSocket) << (tcp ? "TCP" : "UDP");
        EXPECT_EQ(IntOption(listener.Handle, SO_DOMAIN), AF_INET6);
        // IPv6-only is what lets [::] bind on a port an IPv4 socket already holds; a dual-stack
        // socket would also claim the IPv4 side and its bind would fail.
        EXPECT_EQ(Ipv6OnlyOption(listener.Handle), 1);
        EXPECT_TRUE(IsNonBlocking(listener.Handle));
    }
}

// A datagram to the IPv6 listener tells the address it was sent to, and the
// reply leaves from that address back to the sender.
TEST(Ipv6Listener, DatagramOriginRoundTrip)
{
    if (!MachineHasIpv6())
        GTEST_SKIP() << "this machine has no IPv6";
    OwnedSocket listener;
    OpenUdpSocket(listener.Handle, true, "::1", 0, true, false);
    ASSERT_NE(listener.Handle, NoSocket);
    // Turned on before anything is sent, so that the receive below can report the address the
    // datagram was sent to.
    EnableDestinationInfo(listener.Handle);
    sockaddr_in6 bound{};
    socklen_t length = sizeof bound;
    // Gives the port the kernel chose for the listener, used as the client's destination.
    ASSERT_EQ(::getsockname(listener.Handle, reinterpret_cast<sockaddr*>(&bound), &length), 0);

    OwnedSocket client(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 clientAddress{};
    clientAddress.sin6_family = AF_INET6;
    clientAddress.sin6_addr = in6addr_loopback;
    // Port 0: the kernel picks the client's port, read back after the receive to check the
    // reported sender port.
    ASSERT_EQ(::bind(client.Handle, reinterpret_cast<const sockaddr*>(&clientAddress),
                     sizeof clientAddress),
              0);
    ASSERT_EQ(::sendto(client.Handle, "ask", 3, 0, reinterpret_cast<const sockaddr*>(&bound),
                       sizeof bound),
              3);
    ASSERT_TRUE(WaitFor(listener.Handle, POLLIN));

    std::array<char, 16> buffer{};
    std::size_t count = buffer.size();
    std::uint16_t port = 0;
    std::string address;
    TDatagramOrigin origin;
    // Like ReceiveDatagram, and also fills origin with the destination address the datagram
    // arrived on.
    ReceiveDatagramWithOrigin(listener.Handle, buffer.data(), count, port, address, origin);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(address, "::1");
    length = sizeof clientAddress;
    ::getsockname(client.Handle, reinterpret_cast<sockaddr*>(&clientAddress), &length);
    EXPECT_EQ(port, ntohs(clientAddress.sin6_port));
    ASSERT_TRUE(origin.Known);
    EXPECT_TRUE(origin.Ipv6);
    // The datagram went to ::1, so the recorded destination is loopback.
    EXPECT_TRUE(IN6_IS_ADDR_LOOPBACK(&origin.Info6.ipi6_addr));

    count = 5;
    // Replies with the origin's destination as source, so the client sees it come from the address
    // it asked.
    SendDatagramFrom(listener.Handle, "reply", count, port, address, origin);
    EXPECT_EQ(count, 5u);
    ASSERT_TRUE(WaitFor(client.Handle, POLLIN));
    sockaddr_in6 from{};
    length = sizeof from;
    EXPECT_EQ(::recvfrom(client.Handle, buffer.data(), buffer.size(), 0,
                         reinterpret_cast<sockaddr*>(&from), &length),
              5);
    EXPECT_TRUE(IN6_IS_ADDR_LOOPBACK(&from.sin6_addr));
    // The reply comes from the listener's own port, as a client expects of its server.
    EXPECT_EQ(from.sin6_port, bound.sin6_port);

    // A destination that is no IPv6 address gets nothing.
    count = 5;
    // The scope names no interface, so the text is no usable IPv6 address and nothing is sent.
    SendDatagramFrom(listener.Handle, "reply", count, port, "fe80::1%no-such-if0", origin);
    EXPECT_EQ(count, 0u);
}

TEST(SocketLibrary, StartAndStopKeepTheirFlags)
{
    // Starts from the stopped state whatever earlier tests left behind.
    SocketsDown();
    ASSERT_FALSE(SocketsStarted());

    // Started here: stopped again at the stop.
    StartSocketLibrary();
    EXPECT_TRUE(SocketsStarted());
    EXPECT_TRUE(SocketLibraryReady());
    // 65507 is 65535 less the 8-byte UDP header and the 20-byte IPv4 header.
    EXPECT_EQ(MaxDatagramSize(), 65507u);
    StopSocketLibrary();
    EXPECT_FALSE(SocketsStarted());
    EXPECT_FALSE(SocketLibraryReady());

    // Found started by another owner: left running at the stop.
    SocketsUp();
    SocketsUp();
    EXPECT_TRUE(SocketsStarted());
    StartSocketLibrary();
    EXPECT_TRUE(SocketLibraryReady());
    StopSocketLibrary();
    EXPECT_TRUE(SocketsStarted()) << "stopped a library that another owner had started";
    EXPECT_FALSE(SocketLibraryReady());

    // Stops the library so that later tests start from the stopped state.
    SocketsDown();
    EXPECT_FALSE(SocketsStarted());
}

} // namespace
} // namespace velmora::net
