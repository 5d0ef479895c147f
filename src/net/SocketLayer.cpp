/*
 * A thin layer over POSIX sockets, in which each socket lives in an int variable passed by
 * reference and NoSocket marks an empty one. A create, bind or listen step that fails closes the
 * socket and sets the variable back to NoSocket, so a caller checks the variable, not a return
 * value. Reads and writes do not block, take the buffer size in `count` and leave the bytes moved
 * there, 0 on any failure. A listening service calls StartSocketLibrary, opens its sockets with
 * OpenTcpListener and OpenUdpSocket, turns on EnableDestinationInfo, and then pairs
 * ReceiveDatagramWithOrigin with SendDatagramFrom so that a reply leaves from the address that was
 * queried. Client code builds a TPeerAddress with NumericPeerAddress and uses the peer-address
 * functions at the end, with StartTcpConnection followed by polls of ConnectionMade.
 */
#include "net/SocketLayer.h"

#include "platform/MainThread.h"
#include "platform/MessageLayer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora::net {

namespace {

// The largest UDP payload over IPv4: 65535 - 20 (IP header) - 8 (UDP header).
constexpr std::uint32_t LargestUdpPayload = 65507;
constexpr std::size_t HostNameRoom = 256;

// Set by SocketsUp and cleared by SocketsDown; these may only run on the main thread, but any
// thread may read the flag.
std::atomic<bool> Started{false};
// Zero until the first SocketsUp; MaxDatagramSize reads zero as the full IPv4 payload.
std::atomic<std::uint32_t> DatagramLimit{0};
// Whether StartSocketLibrary found the library already started, so that StopSocketLibrary leaves
// it as it found it.
bool LibraryFoundStarted = false;
// What SocketLibraryReady reports: true from a start that worked until StopSocketLibrary.
std::atomic<bool> LibraryReady{false};

// Adds O_NONBLOCK to the flags already set, and returns false if either fcntl fails; the socket
// stays open for the caller to close.
bool MakeNonBlocking(int socket)
{
    const int flags = ::fcntl(socket, F_GETFL, 0);
    return flags >= 0 && ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool SetLevelOption(int socket, int level, int option, bool on)
{
    const int value = on ? 1 : 0;
    return ::setsockopt(socket, level, option, &value, sizeof value) == 0;
}

// The address of a datagram's peer, of either family.
union PeerAddress {
    // Only sa_family is read through Any, to learn which of the other two members the kernel
    // filled.
    sockaddr Any;
    sockaddr_in V4;
    sockaddr_in6 V6;
};

// A message header for one datagram to or from `peer`, with room for the
// destination-address control message of either family.
struct DatagramHeader
{
    // The header names one peer and one buffer, and it offers the whole Control area so that
    // recvmsg can fill it; a sender shrinks or removes the control part before sending.
    DatagramHeader(PeerAddress* peer, socklen_t peerLength, char* buffer, std::size_t size)
        : Data{buffer, size}
    {
        Header.msg_name = peer;
        Header.msg_namelen = peerLength;
        Header.msg_iov = &Data;
        Header.msg_iovlen = 1;
        Header.msg_control = Control;
        Header.msg_controllen = sizeof Control;
    }
    // The header points into the object itself.
    DatagramHeader(const DatagramHeader&) = delete;
    DatagramHeader& operator=(const DatagramHeader&) = delete;

    iovec Data;
    // Sized for the larger of the two pktinfo records, so one header type serves both families;
    // the alignment lets CMSG_FIRSTHDR treat the area as a cmsghdr.
    alignas(
        cmsghdr) char Control[CMSG_SPACE(std::max(sizeof(in_pktinfo), sizeof(in6_pktinfo)))] = {};
    // Zeroed, so that msg_flags and any field the constructor does not set start at 0.
    msghdr Header{};
};

bool SetFlagOption(int socket, int option, bool on)
{
    return SetLevelOption(socket, SOL_SOCKET, option, on);
}

// A new non-blocking socket of the family and type in the variable; -1 on
// failure, with errno of the failed call kept.
void CreateSocket(int& socket, int family, int type)
{
    // The flags make the socket non-blocking and close it on exec in the same call, so it is never
    // seen without them.
    socket = ::socket(family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket < 0)
        socket = NoSocket;
}

// The family a socket was made with; AF_UNSPEC when it cannot be told.
int SocketFamily(int socket)
{
    int family = AF_UNSPEC;
    socklen_t length = sizeof family;
    // SO_DOMAIN reports the family the socket was created with, whatever address it has or has not
    // been bound to.
    if (::getsockopt(socket, SOL_SOCKET, SO_DOMAIN, &family, &length) != 0)
        return AF_UNSPEC;
    return family;
}

// The interface number a scope names: its decimal number, or its name.
// 0 when it names no interface.
unsigned ScopeIndex(const std::string& scope)
{
    // At most 10 digits, the most a 32-bit number needs; "2" gives 2, while "4294967296" passes
    // this test but exceeds 0xFFFFFFFF and gives 0.
    if (!scope.empty() && scope.size() <= 10 &&
        scope.find_first_not_of("0123456789") == std::string::npos) {
        const unsigned long number = std::strtoul(scope.c_str(), nullptr, 10);
        return number <= 0xFFFFFFFFUL ? static_cast<unsigned>(number) : 0;
    }
    // A name as long as IF_NAMESIZE or longer cannot fit an interface name with its terminator, so
    // it is refused before the lookup.
    return scope.empty() || scope.size() >= IF_NAMESIZE ? 0 : ::if_nametoindex(scope.c_str());
}

// SendDatagramFrom towards an IPv6 address.
void SendDatagramFrom6(int socket, const char* buffer, std::size_t& count, std::uint16_t port,
                       std::string_view address, const TDatagramOrigin& origin)
{
    PeerAddress destination{};
    // A text that does not parse, including one with a zero scope, sends nothing and reports 0
    // bytes.
    if (!ParseIpv6Address(address, port, destination.V6)) {
        count = 0;
        return;
    }
    // The iovec holds a non-const pointer, but sendmsg only reads from it.
    DatagramHeader header(&destination, sizeof destination.V6, const_cast<char*>(buffer), count);
    if (origin.Known && origin.Ipv6) {
        // Leave from the address the query came to: a client that asked a
        // second address of this machine drops a reply from another one.
        // Routing picks the interface, except for a link-local address,
        // which means something only on the interface it came in on.
        cmsghdr* entry = CMSG_FIRSTHDR(&header.Header);
        entry->cmsg_level = IPPROTO_IPV6;
        entry->cmsg_type = IPV6_PKTINFO;
        entry->cmsg_len = CMSG_LEN(sizeof(in6_pktinfo));
        in6_pktinfo info{};
        info.ipi6_addr = origin.Info6.ipi6_addr;
        if (IN6_IS_ADDR_LINKLOCAL(&info.ipi6_addr))
            info.ipi6_ifindex = origin.Info6.ipi6_ifindex;
        std::memcpy(CMSG_DATA(entry), &info, sizeof info);
        // Shrinks the control length from the whole area to exactly one IPv6 record.
        header.Header.msg_controllen = CMSG_SPACE(sizeof(in6_pktinfo));
    } else {
        // Without a known IPv6 origin no control data is sent, and routing picks the source
        // address.
        header.Header.msg_control = nullptr;
        header.Header.msg_controllen = 0;
    }
    const ssize_t sent = ::sendmsg(socket, &header.Header, MSG_NOSIGNAL | MSG_DONTWAIT);
    count = sent > 0 ? static_cast<std::size_t>(sent) : 0;
}

} // namespace

void SocketsUp()
{
    platform::AssertMainThread();
    if (Started)
        return;
    // Stored before Started, so a thread that sees Started also sees the limit.
    DatagramLimit = LargestUdpPayload;
    Started = true;
}

void SocketsDown()
{
    platform::AssertMainThread();
    // DatagramLimit keeps its value, so MaxDatagramSize does not change after a stop.
    Started = false;
}

bool SocketsStarted()
{
    return Started;
}

std::uint32_t MaxDatagramSize()
{
    // Sockets work without a start on this platform, so forwarding from code
    // that never started the library still gets a buffer for any datagram.
    const std::uint32_t limit = DatagramLimit;
    // Before any SocketsUp, the limit of 0 becomes 65507, so a forwarding buffer sized from it
    // holds any IPv4 datagram.
    return limit == 0 ? LargestUdpPayload : limit;
}

void StartSocketLibrary()
{
    platform::AssertMainThread();
    // If the library was already started, then StopSocketLibrary will not stop it; ServiceStartup
    // and ServiceShutdown keep the same rule one level up with SocketsWereUp.
    LibraryFoundStarted = SocketsStarted();
    if (!LibraryFoundStarted)
        SocketsUp();
    // Read back rather than set to true, so the flag shows whether the start took effect.
    LibraryReady = SocketsStarted();
}

bool SocketLibraryReady()
{
    return LibraryReady;
}

void StopSocketLibrary()
{
    platform::AssertMainThread();
    if (!LibraryFoundStarted)
        SocketsDown();
    LibraryReady = false;
}

void MarkNoSocket(int& socket)
{
    // Forgets the descriptor without closing it; the descriptor stays open.
    socket = NoSocket;
}

void CloseSocket(int& socket)
{
    // Calling it on NoSocket does nothing, and because the variable is reset after closing, a
    // second close of the same variable is harmless.
    if (socket == NoSocket)
        return;
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
    socket = NoSocket;
}

void CreateTcpSocket(int& socket)
{
    if (socket != NoSocket)
        return;
    // Created blocking and switched afterwards; if that switch fails, the socket is closed and the
    // variable goes back to NoSocket.
    socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        socket = NoSocket;
        return;
    }
    if (!MakeNonBlocking(socket))
        CloseSocket(socket);
}

std::string GetLocalHostName()
{
    // One byte larger than the size given to gethostname and zeroed, so the text is terminated
    // even when a long name is cut short without a terminator.
    char name[HostNameRoom + 1] = {};
    if (::gethostname(name, HostNameRoom) != 0)
        return {};
    return CTextToString(name);
}

TParsedAddress ParseAddress(std::string_view text)
{
    if (text.empty() || text == "0.0.0.0")
        return {0, true};
    // Handled apart because inet_addr returns INADDR_NONE both for this address and for a text it
    // cannot read.
    if (text == "255.255.255.255")
        return {INADDR_NONE, true};
    // inet_addr stops at a zero byte; a text holding one is no address.
    if (text.find('\0') != std::string_view::npos)
        return {0, false};
    const in_addr_t address = ::inet_addr(std::string(text).c_str());
    return {address, address != INADDR_NONE && address != 0};
}

bool IsNumericAddress(std::string_view text)
{
    // An empty text counts as numeric, since ParseAddress reads it as the any address.
    return ParseAddress(text).Valid;
}

std::string ResolveHostAddress(std::string_view hostName)
{
    if (hostName.find('\0') != std::string_view::npos)
        return {};
    addrinfo hints{};
    // Only IPv4 results are wanted; the IPv6 paths parse numeric text instead of resolving names.
    hints.ai_family = AF_INET;
    addrinfo* results = nullptr;
    if (::getaddrinfo(std::string(hostName).c_str(), nullptr, &hints, &results) != 0 ||
        results == nullptr)
        return {};
    std::string text;
    // Takes the first IPv4 entry in the resolver's order, and an empty text when there is none.
    for (const addrinfo* entry = results; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
            text = AddressText(*reinterpret_cast<const sockaddr_in*>(entry->ai_addr));
            break;
        }
    }
    ::freeaddrinfo(results);
    return text;
}

std::string AddressText(const sockaddr_in& address)
{
    // Zeroed, so a failed inet_ntop yields an empty text.
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return text;
}

std::uint16_t AddressPort(const sockaddr_in& address)
{
    return ntohs(address.sin_port);
}

sockaddr_in BuildSocketAddress(std::string_view text, std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    TParsedAddress parsed = ParseAddress(text);
    if (!parsed.Valid)
        parsed = ParseAddress(ResolveHostAddress(text));
    // A name that cannot be resolved leaves the any address.
    address.sin_addr.s_addr = parsed.Address;
    return address;
}

std::string CTextToString(const char* text)
{
    return text == nullptr ? std::string() : std::string(text);
}

bool IsIpv6Text(std::string_view text)
{
    // Any colon counts, so "fe80::1%2" and "::" are IPv6 texts, and so is a malformed "host:53",
    // which then fails to parse.
    return text.find(':') != std::string_view::npos;
}

bool ParseIpv6Address(std::string_view text, std::uint16_t port, sockaddr_in6& address)
{
    if (text.find('\0') != std::string_view::npos)
        return false;
    address = {};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    // When there is no '%', substr takes the whole text, and the address is parsed without a
    // scope.
    const std::size_t percent = text.find('%');
    const std::string bare(text.substr(0, percent));
    if (::inet_pton(AF_INET6, bare.c_str(), &address.sin6_addr) != 1)
        return false;
    if (percent == std::string_view::npos)
        return true;
    // A scope that names no interface, or "0", leaves sin6_scope_id at 0, and the whole parse then
    // fails.
    address.sin6_scope_id = ScopeIndex(std::string(text.substr(percent + 1)));
    return address.sin6_scope_id != 0;
}

std::string AddressText(const sockaddr_in6& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, &address.sin6_addr, text, sizeof text);
    std::string result = text;
    // Adds the scope as an interface name where one is known, or else as its number, in the form
    // ParseIpv6Address reads back.
    if (address.sin6_scope_id != 0) {
        char name[IF_NAMESIZE] = {};
        result += '%';
        result += ::if_indextoname(address.sin6_scope_id, name) != nullptr
                      ? std::string(name)
                      : std::to_string(address.sin6_scope_id);
    }
    return result;
}

std::uint16_t AddressPort(const sockaddr_in6& address)
{
    return ntohs(address.sin6_port);
}

bool MachineHasIpv6()
{
    int socket = NoSocket;
    CreateSocket(socket, AF_INET6, SOCK_DGRAM);
    // Only a missing address family proves there is no IPv6; any other failure to create the
    // socket still counts as IPv6 being present.
    if (socket == NoSocket)
        return errno != EAFNOSUPPORT;
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    // Binds to [::] on port 0. Only EADDRNOTAVAIL, meaning no IPv6 address can be used, counts as
    // absent, and the socket is closed either way.
    const bool bound = ::bind(socket, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0 ||
                       errno != EADDRNOTAVAIL;
    ::close(socket);
    return bound;
}

void BindSocket(int& socket, std::string_view address, std::uint16_t port, bool reuse)
{
    if (socket == NoSocket)
        return;
    // An IPv6 text gets an IPv6-only bind; any other text is read as IPv4 or a host name.
    if (IsIpv6Text(address)) {
        // Only IPv6: a socket on [::] that also took IPv4 could not bind
        // beside an IPv4 socket on the same port (127.0.0.53:53 of the
        // system's resolver, say), and the IPv4 listeners are sockets of
        // their own.
        sockaddr_in6 local{};
        // Parse, then IPV6_V6ONLY, then SO_REUSEADDR, then bind. The options must come before the
        // bind, and the first step that fails closes the socket.
        if (!ParseIpv6Address(address, port, local) ||
            !SetLevelOption(socket, IPPROTO_IPV6, IPV6_V6ONLY, true) ||
            !SetFlagOption(socket, SO_REUSEADDR, reuse) ||
            ::bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
            CloseSocket(socket);
        return;
    }
    // A host name is resolved here, and one that cannot be resolved binds to the any address.
    const sockaddr_in local = BuildSocketAddress(address, port);
    if (!SetFlagOption(socket, SO_REUSEADDR, reuse) ||
        ::bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        CloseSocket(socket);
}

void OpenTcpSocket(int& socket, std::string_view address, std::uint16_t port, bool reuse)
{
    // The family follows the text. A socket that is already open is not replaced, only bound.
    if (socket == NoSocket && IsIpv6Text(address))
        CreateSocket(socket, AF_INET6, SOCK_STREAM);
    else if (socket == NoSocket)
        CreateTcpSocket(socket);
    BindSocket(socket, address, port, reuse);
}

void OpenTcpListener(int& socket, std::string_view address, std::uint16_t port,
                     std::uint16_t backlog, bool reuse)
{
    platform::AssertMainThread();
    OpenTcpSocket(socket, address, port, reuse);
    // The listen step runs only if the bind kept the socket; StartService then checks the result
    // with IsListeningSocket.
    if (socket != NoSocket && ::listen(socket, backlog) != 0)
        CloseSocket(socket);
}

void OpenUdpSocket(int& socket, bool bind, std::string_view address, std::uint16_t port, bool reuse,
                   bool broadcast)
{
    // An open socket is left as it is, and it is not rebound either.
    if (socket != NoSocket)
        return;
    // IPv6 only when binding to an IPv6 text; an unbound socket is always IPv4.
    CreateSocket(socket, bind && IsIpv6Text(address) ? AF_INET6 : AF_INET, SOCK_DGRAM);
    if (socket != NoSocket && broadcast && !SetFlagOption(socket, SO_BROADCAST, true))
        CloseSocket(socket);
    // If an earlier step closed the socket, BindSocket does nothing with NoSocket.
    if (bind)
        BindSocket(socket, address, port, reuse);
}

void AcceptConnection(int& socket, int listeningSocket)
{
    // Any connection already in the variable is closed first. HandleSocketEvent passes NoSocket
    // and closes what it gets, to turn away a connection when the workers are at their limit.
    CloseSocket(socket);
    if (listeningSocket == NoSocket)
        return;
    // The accepted socket is non-blocking and closes on exec from the start; a failure, including
    // nothing waiting, gives NoSocket.
    const int accepted = ::accept4(listeningSocket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    socket = accepted < 0 ? NoSocket : accepted;
}

bool IsListeningSocket(int socket)
{
    if (socket == NoSocket)
        return false;
    int value = 0;
    socklen_t length = sizeof value;
    // SO_ACCEPTCONN is non-zero only after a listen call has worked.
    return ::getsockopt(socket, SOL_SOCKET, SO_ACCEPTCONN, &value, &length) == 0 && value != 0;
}

bool ConnectionAlive(int socket)
{
    return PeekConnection(socket) != TConnectionState::Closed;
}

TConnectionState PeekConnection(int socket)
{
    if (socket == NoSocket)
        return TConnectionState::Closed;
    char byte = 0;
    // Peeks at one byte without taking it or waiting. A return of 0 means the peer closed its
    // side, and it falls through to Closed with any error other than "would block".
    const ssize_t count = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (count == 1)
        return TConnectionState::DataWaiting;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return TConnectionState::Idle;
    return TConnectionState::Closed;
}

bool PollSocket(int socket, bool forReading, int timeoutMicroseconds)
{
    if (socket == NoSocket)
        return false;
    pollfd entry{socket, static_cast<short>(forReading ? POLLIN : POLLOUT), 0};
    // poll counts in milliseconds; a wait of a few microseconds rounds to none.
    const int result = ::poll(&entry, 1, timeoutMicroseconds / 1000);
    // Returns true only when the wanted event is reported; a socket that only reports POLLHUP or
    // POLLERR gives false.
    return result == 1 && (entry.revents & (forReading ? POLLIN : POLLOUT)) != 0;
}

bool CanRead(int socket)
{
    // One microsecond rounds down to 0 ms in PollSocket, so this checks without waiting.
    return PollSocket(socket, true, 1);
}

bool CanWrite(int socket)
{
    return PollSocket(socket, false, 0);
}

bool WaitReadable(int socket, int timeoutMilliseconds)
{
    // Milliseconds go in as microseconds and are divided back down by PollSocket.
    return PollSocket(socket, true, timeoutMilliseconds * 1000);
}

void ReceiveData(int socket, char* buffer, std::size_t& count)
{
    // NoSocket behaves like a failed receive, and a closed peer (0 bytes) also leaves count at 0.
    const ssize_t received = socket == NoSocket ? -1 : ::recv(socket, buffer, count, MSG_DONTWAIT);
    count = received > 0 ? static_cast<std::size_t>(received) : 0;
}

void SendData(int socket, const char* buffer, std::size_t& count)
{
    const ssize_t sent =
        socket == NoSocket ? -1 : ::send(socket, buffer, count, MSG_NOSIGNAL | MSG_DONTWAIT);
    // MSG_NOSIGNAL turns a write to a closed stream into an error instead of SIGPIPE.
    count = sent > 0 ? static_cast<std::size_t>(sent) : 0;
}

void ReceiveDatagram(int socket, char* buffer, std::size_t& count, std::uint16_t& port,
                     std::string& address)
{
    if (socket == NoSocket) {
        count = 0;
        return;
    }
    sockaddr_in sender{};
    socklen_t senderLength = sizeof sender;
    // A datagram longer than the buffer counts as a failed receive.
    const ssize_t received = ::recvfrom(socket, buffer, count, MSG_TRUNC | MSG_DONTWAIT,
                                        reinterpret_cast<sockaddr*>(&sender), &senderLength);
    // With MSG_TRUNC, recvfrom returns the datagram's full length, so a 1500-byte datagram read
    // into a 512-byte buffer returns 1500 > 512 and is dropped. A sender that is not IPv4 is
    // dropped too.
    if (received <= 0 || static_cast<std::size_t>(received) > count ||
        sender.sin_family != AF_INET) {
        count = 0;
        return;
    }
    count = static_cast<std::size_t>(received);
    port = AddressPort(sender);
    address = AddressText(sender);
}

void SendDatagram(int socket, const char* buffer, std::size_t& count, std::uint16_t port,
                  std::string_view address)
{
    // With an empty origin the source address is left to routing.
    SendDatagramFrom(socket, buffer, count, port, address, TDatagramOrigin{});
}

void EnableDestinationInfo(int socket)
{
    if (socket == NoSocket)
        return;
    // The option must match the socket's family; without it ReceiveDatagramWithOrigin gets no
    // origin, and replies go out without a chosen source.
    if (SocketFamily(socket) == AF_INET6)
        SetLevelOption(socket, IPPROTO_IPV6, IPV6_RECVPKTINFO, true);
    else
        SetLevelOption(socket, IPPROTO_IP, IP_PKTINFO, true);
}

void ReceiveDatagramWithOrigin(int socket, char* buffer, std::size_t& count, std::uint16_t& port,
                               std::string& address, TDatagramOrigin& origin)
{
    // Cleared first, so that any failure leaves no stale origin from an earlier call.
    origin.Known = false;
    if (socket == NoSocket) {
        count = 0;
        return;
    }
    PeerAddress sender{};
    // The name room is the whole union, so a sender of either family fits.
    DatagramHeader header(&sender, sizeof sender, buffer, count);
    // recvmsg is not asked for MSG_TRUNC, so a truncated datagram shows only in msg_flags, which
    // the next test reads.
    const ssize_t received = ::recvmsg(socket, &header.Header, MSG_DONTWAIT);
    const int family = sender.Any.sa_family;
    // A datagram longer than the buffer counts as a failed receive.
    if (received <= 0 || (header.Header.msg_flags & MSG_TRUNC) != 0 ||
        (family != AF_INET && family != AF_INET6)) {
        count = 0;
        return;
    }
    // Each pktinfo record sets the origin; if both kinds arrive, the last one wins.
    for (cmsghdr* entry = CMSG_FIRSTHDR(&header.Header); entry != nullptr;
         entry = CMSG_NXTHDR(&header.Header, entry)) {
        if (entry->cmsg_level == IPPROTO_IP && entry->cmsg_type == IP_PKTINFO) {
            std::memcpy(&origin.Info, CMSG_DATA(entry), sizeof origin.Info);
            origin.Ipv6 = false;
            origin.Known = true;
        } else if (entry->cmsg_level == IPPROTO_IPV6 && entry->cmsg_type == IPV6_PKTINFO) {
            std::memcpy(&origin.Info6, CMSG_DATA(entry), sizeof origin.Info6);
            origin.Ipv6 = true;
            origin.Known = true;
        }
    }
    count = static_cast<std::size_t>(received);
    // The family of the sender picks which union member is read.
    port = family == AF_INET6 ? AddressPort(sender.V6) : AddressPort(sender.V4);
    address = family == AF_INET6 ? AddressText(sender.V6) : AddressText(sender.V4);
}

void SendDatagramFrom(int socket, const char* buffer, std::size_t& count, std::uint16_t port,
                      std::string_view address, const TDatagramOrigin& origin)
{
    if (socket == NoSocket) {
        count = 0;
        return;
    }
    // The same colon test as BindSocket, so a reply to an address read from an IPv6 socket goes
    // down the IPv6 path.
    if (IsIpv6Text(address)) {
        SendDatagramFrom6(socket, buffer, count, port, address, origin);
        return;
    }
    PeerAddress destination{};
    // A numeric text is used as it is; any other text is resolved as a host name.
    destination.V4 = BuildSocketAddress(address, port);
    // A host name that resolved to the broadcast address sends nothing.
    if (destination.V4.sin_addr.s_addr == INADDR_NONE && address != "255.255.255.255") {
        count = 0;
        return;
    }
    DatagramHeader header(&destination, sizeof destination.V4, const_cast<char*>(buffer), count);
    if (origin.Known && !origin.Ipv6) {
        // Leave from the address the query came to; routing picks the
        // interface.
        cmsghdr* entry = CMSG_FIRSTHDR(&header.Header);
        entry->cmsg_level = IPPROTO_IP;
        entry->cmsg_type = IP_PKTINFO;
        entry->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        // ipi_addr of the received packet is the address it was sent to; putting it in
        // ipi_spec_dst makes that the reply's source, and ipi_ifindex stays 0.
        info.ipi_spec_dst = origin.Info.ipi_addr;
        std::memcpy(CMSG_DATA(entry), &info, sizeof info);
        header.Header.msg_controllen = CMSG_SPACE(sizeof(in_pktinfo));
    } else {
        header.Header.msg_control = nullptr;
        header.Header.msg_controllen = 0;
    }
    const ssize_t sent = ::sendmsg(socket, &header.Header, MSG_NOSIGNAL | MSG_DONTWAIT);
    count = sent > 0 ? static_cast<std::size_t>(sent) : 0;
}

// Waits until the socket is ready or until the wake descriptor becomes readable, whichever comes
// first; a negative wake descriptor is left out of the poll.
bool WaitSocketOrWake(int socket, bool forReading, int wakeDescriptor, int timeoutMilliseconds)
{
    if (socket == NoSocket)
        return false;
    const short wanted = forReading ? POLLIN : POLLOUT;
    pollfd entries[2] = {{socket, wanted, 0}, {wakeDescriptor, POLLIN, 0}};
    const int result = ::poll(entries, wakeDescriptor >= 0 ? 2 : 1, timeoutMilliseconds);
    // A wake on its own returns false; a hang-up or error on the socket returns true, so the
    // caller's next read or write can see the failure.
    return result > 0 && (entries[0].revents & (wanted | POLLHUP | POLLERR)) != 0;
}

// ---------------------------------------------------------------------------
// Client sockets towards a numeric IPv4 or IPv6 address

TPeerAddress NumericPeerAddress(std::string_view text, std::uint16_t port, bool ipv6)
{
    // A failure returns this peer unchanged; PeerAddressText, PeerAddressPort, OpenClientSocket
    // and SendDatagramTo all treat a Length of 0 as no address.
    TPeerAddress peer;
    if (!ipv6) {
        const TParsedAddress parsed = ParseAddress(text);
        if (!parsed.Valid)
            return peer;
        auto* address = reinterpret_cast<sockaddr_in*>(&peer.Storage);
        address->sin_family = AF_INET;
        address->sin_port = htons(port);
        address->sin_addr.s_addr = parsed.Address;
        peer.Length = sizeof(sockaddr_in);
        return peer;
    }
    // A zero byte would end the text early: such a text is no address.
    if (text.empty() || text.find('\0') != std::string_view::npos)
        return peer;
    // A numeric host only: getaddrinfo reads the scope ("%eth0" or "%2") as
    // well, and looks nothing up.
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_DGRAM;
    // AI_NUMERICHOST makes getaddrinfo fail on a name instead of looking it up.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* results = nullptr;
    if (::getaddrinfo(std::string(text).c_str(), nullptr, &hints, &results) != 0 ||
        results == nullptr)
        return peer;
    // Only the first result is used, and only if it really is a full sockaddr_in6.
    if (results->ai_family == AF_INET6 && results->ai_addr != nullptr &&
        results->ai_addrlen == sizeof(sockaddr_in6)) {
        std::memcpy(&peer.Storage, results->ai_addr, sizeof(sockaddr_in6));
        reinterpret_cast<sockaddr_in6*>(&peer.Storage)->sin6_port = htons(port);
        peer.Length = sizeof(sockaddr_in6);
    }
    ::freeaddrinfo(results);
    return peer;
}

std::string PeerAddressText(const TPeerAddress& peer)
{
    if (peer.Length == 0)
        return {};
    if (peer.Storage.ss_family == AF_INET)
        return AddressText(*reinterpret_cast<const sockaddr_in*>(&peer.Storage));
    if (peer.Storage.ss_family != AF_INET6)
        return {};
    // No scope suffix is added, unlike AddressText for sockaddr_in6, so a scoped peer prints
    // without its "%..." part.
    char text[INET6_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in6*>(&peer.Storage);
    ::inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text);
    return text;
}

std::uint16_t PeerAddressPort(const TPeerAddress& peer)
{
    if (peer.Length == 0)
        return 0;
    if (peer.Storage.ss_family == AF_INET)
        return AddressPort(*reinterpret_cast<const sockaddr_in*>(&peer.Storage));
    if (peer.Storage.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&peer.Storage)->sin6_port);
    return 0;
}

namespace {

// A new non-blocking socket of the peer's family and the given type; -1 on
// failure.
int OpenClientSocket(const TPeerAddress& peer, int type)
{
    if (peer.Length == 0)
        return NoSocket;
    // No SOCK_NONBLOCK here; MakeNonBlocking adds it, and if that fails, CloseSocket turns the
    // variable into NoSocket, which is returned.
    int socket = ::socket(peer.Storage.ss_family, type | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return NoSocket;
    if (!MakeNonBlocking(socket))
        CloseSocket(socket);
    return socket;
}

} // namespace

void OpenClientDatagramSocket(int& socket, const TPeerAddress& peer)
{
    // An open socket is kept, so repeated calls reuse one socket.
    if (socket == NoSocket)
        socket = OpenClientSocket(peer, SOCK_DGRAM);
}

void SendDatagramTo(int socket, const char* buffer, std::size_t& count, const TPeerAddress& peer)
{
    // A missing socket or an empty peer is reported like a failed send, as 0 bytes.
    const ssize_t sent =
        socket == NoSocket || peer.Length == 0
            ? -1
            : ::sendto(socket, buffer, count, MSG_NOSIGNAL | MSG_DONTWAIT,
                       reinterpret_cast<const sockaddr*>(&peer.Storage), peer.Length);
    count = sent > 0 ? static_cast<std::size_t>(sent) : 0;
}

void ReceiveDatagramFrom(int socket, char* buffer, std::size_t& count, TPeerAddress& sender)
{
    if (socket == NoSocket) {
        count = 0;
        return;
    }
    TPeerAddress from;
    // Length goes in as the room available and comes back as the size of the sender's address.
    from.Length = sizeof from.Storage;
    // A datagram longer than the buffer counts as a failed receive.
    const ssize_t received = ::recvfrom(socket, buffer, count, MSG_TRUNC | MSG_DONTWAIT,
                                        reinterpret_cast<sockaddr*>(&from.Storage), &from.Length);
    const bool known = from.Storage.ss_family == AF_INET || from.Storage.ss_family == AF_INET6;
    // With MSG_TRUNC, a received length above count means the datagram did not fit; it is dropped
    // as in ReceiveDatagram.
    if (received <= 0 || static_cast<std::size_t>(received) > count || !known) {
        count = 0;
        return;
    }
    count = static_cast<std::size_t>(received);
    // The sender is written only on success; a failed receive leaves the caller's value as it was.
    sender = from;
}

void StartTcpConnection(int& socket, const TPeerAddress& peer)
{
    if (socket != NoSocket)
        return;
    // Non-blocking, so connect returns at once; the caller then waits for writability and asks
    // ConnectionMade.
    socket = OpenClientSocket(peer, SOCK_STREAM);
    if (socket == NoSocket)
        return;
    // A non-blocking connect is under way (EINPROGRESS) or, on loopback,
    // already made.
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&peer.Storage), peer.Length) != 0 &&
        errno != EINPROGRESS)
        CloseSocket(socket);
}

bool ConnectionMade(int socket)
{
    if (socket == NoSocket)
        return false;
    int error = 0;
    socklen_t length = sizeof error;
    // SO_ERROR gives the pending connect's failure and clears it, so a later call can see 0 for a
    // connection that was refused.
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
        return false;
    // A refused connection may have reported its error already: a made one
    // has a peer.
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    // getpeername fails while the connect is still pending or after it failed, so only a made
    // connection passes.
    return ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0;
}

} // namespace velmora::net
