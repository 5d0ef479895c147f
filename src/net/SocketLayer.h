// Layer: net, the network base below the query engine (uses platform only).
//
// The socket layer: IPv4 sockets, and IPv6 ones for the listeners (a listen
// address holding a colon is IPv6), always non-blocking, held in socket
// variables (an int, -1 when it holds no socket). Operations fill or close the
// variable and report failure only through it (back at -1) or through a byte
// count of 0; nothing here raises or logs.
//
// Starting and stopping the library and opening listeners belong to the main
// thread; everything else may be called on any thread, each thread on its own
// sockets (several workers receive from the one UDP listener at once).
#pragma once

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <string>
#include <string_view>

namespace velmora::net {

constexpr int NoSocket = -1;

// Library state. On POSIX there is nothing to start; the flags keep the order
// of starting and stopping that callers rely on.
// Main thread only.
void SocketsUp();
// Main thread only.
void SocketsDown();
// Any thread.
[[nodiscard]] bool SocketsStarted();
// The largest UDP datagram payload over IPv4. Any thread.
[[nodiscard]] std::uint32_t MaxDatagramSize();
// Main thread only.
void StartSocketLibrary();
// Any thread.
[[nodiscard]] bool SocketLibraryReady();
// Main thread only.
void StopSocketLibrary();

// Sets the variable to -1. Any thread.
void MarkNoSocket(int& socket);
// Any thread.
[[nodiscard]] inline bool IsSocket(int socket)
{
    return socket != NoSocket;
}
// Shuts both directions down and closes; the variable becomes -1. Any
// thread.
void CloseSocket(int& socket);
// A new non-blocking TCP socket, only when the variable holds -1. Any thread.
void CreateTcpSocket(int& socket);

// This machine's host name; empty on failure. Any thread.
[[nodiscard]] std::string GetLocalHostName();

struct TParsedAddress
{
    in_addr_t Address = 0; // network byte order
    bool Valid = false;
};
// "" and "0.0.0.0" give 0, "255.255.255.255" gives the broadcast address, all
// valid; any other text is valid when inet_addr converts it to neither 0 nor
// 0xFFFFFFFF. Any thread.
[[nodiscard]] TParsedAddress ParseAddress(std::string_view text);
// The validity flag of ParseAddress. Any thread.
[[nodiscard]] bool IsNumericAddress(std::string_view text);
// Dotted text of the first IPv4 address of a host name; empty on failure.
// Any thread.
[[nodiscard]] std::string ResolveHostAddress(std::string_view hostName);
// Any thread.
[[nodiscard]] std::string AddressText(const sockaddr_in& address);
// Any thread.
[[nodiscard]] std::uint16_t AddressPort(const sockaddr_in& address);
// The address for a text and port; a text that is not an address is resolved
// as a host name, and one that cannot be resolved gives the any address. Any
// thread.
[[nodiscard]] sockaddr_in BuildSocketAddress(std::string_view text, std::uint16_t port);
// Any thread.
[[nodiscard]] std::string CTextToString(const char* text);

// Whether a listen address is IPv6 text: IPv4 text never holds a colon. Any
// thread.
[[nodiscard]] bool IsIpv6Text(std::string_view text);
// Fills `address` for a numeric IPv6 address without brackets, optionally
// with a scope ("fe80::1%eth0", or the interface's number "fe80::1%2"), and
// the port. False, with `address` unspecified, for any other text and for a
// scope that names no interface of this machine. Any thread.
[[nodiscard]] bool ParseIpv6Address(std::string_view text, std::uint16_t port,
                                    sockaddr_in6& address);
// The address as text, with "%" and the interface's name (or number) for a
// scoped one; no brackets. Any thread.
[[nodiscard]] std::string AddressText(const sockaddr_in6& address);
// Any thread.
[[nodiscard]] std::uint16_t AddressPort(const sockaddr_in6& address);
// Whether this machine has IPv6: false when it cannot make an IPv6 socket
// (EAFNOSUPPORT) or cannot bind one to the any address (EADDRNOTAVAIL, IPv6
// switched off). Any thread.
[[nodiscard]] bool MachineHasIpv6();

// Binds the socket (with or without address reuse); closes it on failure.
// An IPv6 address needs an IPv6 socket, which is made IPv6 only first, so
// that it binds beside IPv4 sockets on the same port. Any thread.
void BindSocket(int& socket, std::string_view address, std::uint16_t port, bool reuse);
// A new bound TCP socket of the address's family when the variable holds -1.
// Any thread.
void OpenTcpSocket(int& socket, std::string_view address, std::uint16_t port, bool reuse);
// A listening TCP socket; -1 on any failure. Main thread only.
void OpenTcpListener(int& socket, std::string_view address, std::uint16_t port,
                     std::uint16_t backlog, bool reuse);
// A non-blocking UDP socket; does nothing when the variable holds a socket.
// It is IPv6 when it is bound to an IPv6 address, IPv4 otherwise. Any
// thread.
void OpenUdpSocket(int& socket, bool bind, std::string_view address, std::uint16_t port, bool reuse,
                   bool broadcast);
// Closes what the variable held, then accepts one waiting connection into it
// (non-blocking; -1 when none was waiting). Any thread.
void AcceptConnection(int& socket, int listeningSocket);
// Any thread.
[[nodiscard]] bool IsListeningSocket(int socket);

// Open with no data waiting, or with data waiting: alive. Closed by the peer
// or failed: not alive. Any thread.
[[nodiscard]] bool ConnectionAlive(int socket);
// What ConnectionAlive sees, with whether data waits: one peek, no wait. Any
// thread.
enum class TConnectionState
{
    Closed,
    Idle,
    DataWaiting
};
[[nodiscard]] TConnectionState PeekConnection(int socket);
// Any thread.
[[nodiscard]] bool CanRead(int socket);
// Any thread.
[[nodiscard]] bool CanWrite(int socket);
// Any thread.
[[nodiscard]] bool PollSocket(int socket, bool forReading, int timeoutMicroseconds = 0);
// Waits up to `timeoutMilliseconds` until the socket is readable. Any thread.
[[nodiscard]] bool WaitReadable(int socket, int timeoutMilliseconds);

// One receive or send; the count becomes the bytes moved, 0 on failure. Any
// thread.
void ReceiveData(int socket, char* buffer, std::size_t& count);
void SendData(int socket, const char* buffer, std::size_t& count);
// One datagram; on failure count is 0 and port and address stay as they were.
// Any thread.
void ReceiveDatagram(int socket, char* buffer, std::size_t& count, std::uint16_t& port,
                     std::string& address);
// One datagram to address:port; count becomes the bytes sent, 0 on failure.
// A host name that resolves to the broadcast address sends nothing. Any
// thread.
void SendDatagram(int socket, const char* buffer, std::size_t& count, std::uint16_t port,
                  std::string_view address);

// Where a datagram was sent to: the local address and interface, so that the
// reply can leave from the address the client asked. Info holds it for IPv4,
// Info6 when Ipv6 is set.
struct TDatagramOrigin
{
    in_pktinfo Info{};
    in6_pktinfo Info6{};
    bool Ipv6 = false;
    bool Known = false;
};

// Makes a UDP socket (IPv4 or IPv6) report each datagram's destination
// address. Any thread.
void EnableDestinationInfo(int socket);
// ReceiveDatagram that also tells the datagram's destination, on an IPv4 or
// an IPv6 socket; an IPv6 sender's address is given as AddressText writes it.
// Any thread.
void ReceiveDatagramWithOrigin(int socket, char* buffer, std::size_t& count, std::uint16_t& port,
                               std::string& address, TDatagramOrigin& origin);
// SendDatagram through `socket` from the local address of `origin`; an
// address holding a colon is sent to over IPv6 (the socket must be IPv6
// then), and a text ParseIpv6Address refuses sends nothing. Any thread.
void SendDatagramFrom(int socket, const char* buffer, std::size_t& count, std::uint16_t port,
                      std::string_view address, const TDatagramOrigin& origin);

// Waits up to `timeoutMilliseconds` (-1: without limit) until `socket` is
// ready for reading (or writing), or `wakeDescriptor` is readable. True when
// the socket is ready. Any thread.
[[nodiscard]] bool WaitSocketOrWake(int socket, bool forReading, int wakeDescriptor,
                                    int timeoutMilliseconds);

// ---------------------------------------------------------------------------
// Client sockets towards a numeric IPv4 or IPv6 address (forwarding to
// upstream servers). The peer is held as a whole socket address, so that
// either family goes through the same calls.

struct TPeerAddress
{
    sockaddr_storage Storage{};
    // The length of the address in Storage; 0 when it holds none.
    socklen_t Length = 0;
};

// The socket address of numeric address text and a port; no name is looked
// up. IPv4 text is read as ParseAddress reads it, IPv6 text as a numeric
// host, with an optional "%scope". Length 0 for any other text. Any thread.
[[nodiscard]] TPeerAddress NumericPeerAddress(std::string_view text, std::uint16_t port, bool ipv6);
// The address in canonical text ("127.0.0.1", "2001:db8::53", without
// scope); empty when there is none. Any thread.
[[nodiscard]] std::string PeerAddressText(const TPeerAddress& peer);
// Any thread.
[[nodiscard]] std::uint16_t PeerAddressPort(const TPeerAddress& peer);
// A non-blocking, unbound UDP socket of the peer's family, only when the
// variable holds -1; it stays -1 on failure. Any thread.
void OpenClientDatagramSocket(int& socket, const TPeerAddress& peer);
// One datagram to the peer; count becomes the bytes sent, 0 on failure. Any
// thread.
void SendDatagramTo(int socket, const char* buffer, std::size_t& count, const TPeerAddress& peer);
// One datagram and its sender; on failure (a datagram longer than the buffer
// included) count is 0 and the sender stays as it was. Any thread.
void ReceiveDatagramFrom(int socket, char* buffer, std::size_t& count, TPeerAddress& sender);
// A non-blocking TCP socket of the peer's family whose connection to the
// peer has started, only when the variable holds -1; -1 on failure. The
// connection is made once the socket is ready for writing and
// ConnectionMade holds. Any thread.
void StartTcpConnection(int& socket, const TPeerAddress& peer);
// Whether the connection started on the socket stands (no error is pending
// on it). Any thread.
[[nodiscard]] bool ConnectionMade(int socket);

} // namespace velmora::net
