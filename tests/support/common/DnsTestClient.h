// A small DNS client for tests of every kind. It shares no code with the
// server: its own query encoder, its own decoder (which follows compression
// pointers and gives readable records), and plain POSIX sockets to loopback
// (127.0.0.1 unless a test names another address).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::test {

using namespace std::chrono_literals;

// How long a client waits before it takes silence as "no reply".
inline constexpr std::chrono::milliseconds ReplyWait = 1000ms;

namespace RecordType {
inline constexpr std::uint16_t A = 1;
inline constexpr std::uint16_t NS = 2;
inline constexpr std::uint16_t CNAME = 5;
inline constexpr std::uint16_t SOA = 6;
inline constexpr std::uint16_t PTR = 12;
inline constexpr std::uint16_t MX = 15;
inline constexpr std::uint16_t AAAA = 28;
inline constexpr std::uint16_t AXFR = 252;
inline constexpr std::uint16_t ANY = 255;
} // namespace RecordType

// A query with one question of class IN. The flags word is header bytes 2
// and 3; the default asks for recursion (RD), as stub resolvers do.
std::string EncodeQuery(std::uint16_t id, std::string_view name, std::uint16_t type,
                        std::uint16_t flags = 0x0100);

// A DNS message taken apart. Records of all three sections are listed in
// order as readable lines such as "web.example.com. 300 IN A 1.2.3.4" or
// "web.example.com. 300 IN AAAA fd00::10" (IPv6 as inet_ntop writes it).
struct DnsMessage
{
    std::uint16_t Id = 0;
    bool QR = false;
    std::uint8_t Opcode = 0;
    bool AA = false;
    bool TC = false;
    bool RD = false;
    bool RA = false;
    std::uint8_t Rcode = 0;
    std::uint16_t QdCount = 0;
    std::uint16_t AnCount = 0;
    std::uint16_t NsCount = 0;
    std::uint16_t ArCount = 0;
    std::vector<std::string> Questions; // "web.example.com. IN A"
    std::vector<std::string> Records;
    // False when the message ends before every counted entry was read (a
    // truncated reply); Questions and Records then hold what was complete.
    bool Complete = false;
};

// nullopt for fewer than 12 bytes; otherwise as much as can be read.
std::optional<DnsMessage> Decode(std::string_view message);

// The readable name of a record type ("MX", or "TYPE99" when unknown).
std::string TypeName(std::uint16_t type);

struct UdpReply
{
    std::string Bytes;
    std::string FromAddress; // dotted text, or IPv6 text
    std::uint16_t FromPort = 0;
};

// Sends one datagram to 127.0.0.1:port from a fresh socket and waits for the
// first datagram back; nullopt when none came within the wait.
std::optional<UdpReply> UdpExchange(std::uint16_t port, std::string_view message,
                                    std::chrono::milliseconds wait = ReplyWait);
// The same towards a numeric IPv4 or IPv6 address (no brackets), from a
// socket bound to `fromAddress` when that is not empty.
std::optional<UdpReply> UdpExchangeAt(std::string_view address, std::uint16_t port,
                                      std::string_view message, std::string_view fromAddress = {},
                                      std::chrono::milliseconds wait = ReplyWait);

// One TCP connection to 127.0.0.1. Raw bytes go out as given, so tests can
// choose the framing; Nagle's algorithm is off so that each send leaves as a
// segment of its own.
class TcpConnection
{
public:
    TcpConnection() = default;
    ~TcpConnection();
    TcpConnection(TcpConnection&& other) noexcept;
    TcpConnection& operator=(TcpConnection&& other) noexcept;
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // Connects, waiting at most the given time. False on failure; Error()
    // then holds the errno value (ECONNREFUSED when nothing listens).
    bool Connect(std::uint16_t port, std::chrono::milliseconds wait = 2000ms);
    // The same towards a numeric IPv4 or IPv6 address (no brackets); EINVAL
    // for any other text.
    bool ConnectTo(std::string_view address, std::uint16_t port,
                   std::chrono::milliseconds wait = 2000ms);
    int Error() const { return error_; }
    bool IsOpen() const { return handle_ != -1; }
    int Handle() const { return handle_; }

    bool Send(std::string_view bytes);
    // Sends each segment on its own with a pause between them.
    bool SendSegments(const std::vector<std::string>& segments, std::chrono::milliseconds pause);

    // One message behind its two-byte length, without the prefix; nullopt
    // when the peer closed first or the wait ended.
    std::optional<std::string> ReadMessage(std::chrono::milliseconds wait = ReplyWait);
    // True when the peer closed the connection (end of stream or reset)
    // within the wait without sending anything more.
    bool WaitClosed(std::chrono::milliseconds wait);
    void Close();

private:
    // Reads what arrives until `want` bytes are buffered, the peer closes, or
    // the deadline passes.
    void Fill(std::size_t want, std::chrono::steady_clock::time_point deadline);

    int handle_ = -1;
    int error_ = 0;
    bool peerClosed_ = false;
    std::string buffer_;
};

// Connects, sends the message behind its length prefix in one segment and
// reads one message back; nullopt when none came.
std::optional<std::string> TcpExchange(std::uint16_t port, std::string_view message,
                                       std::chrono::milliseconds wait = ReplyWait);
// The same towards a numeric IPv4 or IPv6 address (no brackets).
std::optional<std::string> TcpExchangeAt(std::string_view address, std::uint16_t port,
                                         std::string_view message,
                                         std::chrono::milliseconds wait = ReplyWait);

// The two-byte big-endian length followed by the message.
std::string WithLengthPrefix(std::string_view message);

} // namespace velmora::test
