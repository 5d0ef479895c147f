/*
 * Builds DNS queries, takes replies apart into readable text, and carries messages over UDP and
 * TCP to a numeric IPv4 or IPv6 address. Decode reads the 12-byte header, then questions and
 * records with one running offset, each name through DecodeName and each record's data through
 * DecodeData; it stops at the first entry that does not fit and leaves Complete false. Each UDP
 * exchange uses a fresh socket and closes it before returning. TcpConnection keeps a non-blocking
 * socket and a receive buffer: Fill tops the buffer up, and ReadMessage cuts length-prefixed
 * messages off its front, leaving any further bytes for the next call.
 */
#include "support/common/DnsTestClient.h"

#include "support/common/Notation.h"
#include "support/common/Sockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace velmora::test {

namespace {

using Clock = std::chrono::steady_clock;

// Unsigned so that bytes above 127 are not sign-extended when shifted; callers check the bounds
// first.
std::uint8_t At(std::string_view bytes, std::size_t offset)
{
    return static_cast<std::uint8_t>(bytes[offset]);
}

std::uint16_t U16(std::string_view bytes, std::size_t offset)
{
    // Big-endian: bytes 01 2C give 300.
    return static_cast<std::uint16_t>(At(bytes, offset) << 8 | At(bytes, offset + 1));
}

std::uint32_t U32(std::string_view bytes, std::size_t offset)
{
    // Two big-endian halves: bytes 00 00 0E 10 give 3600.
    return static_cast<std::uint32_t>(U16(bytes, offset)) << 16 | U16(bytes, offset + 2);
}

// The socket address of a numeric IPv4 or IPv6 text (no brackets) and a
// port; false when the text is neither.
bool SocketAddress(std::string_view text, std::uint16_t port, sockaddr_storage& address,
                   socklen_t& length)
{
    // inet_pton needs a terminated string, which a string_view does not promise.
    const std::string copy(text);
    // Zeroed so that fields not set here, such as the IPv6 flow info and scope, are zero.
    address = {};
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    // IPv4 is tried first; text with colons fails here and goes on to the IPv6 parse.
    if (::inet_pton(AF_INET, copy.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        length = sizeof v4;
        return true;
    }
    if (::inet_pton(AF_INET6, copy.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        length = sizeof v6;
        return true;
    }
    return false;
}

// Numeric host text of a received address; any family other than IPv6 is read as IPv4.
std::string AddressText(const sockaddr_storage& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text,
                    sizeof text);
    else
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text,
                    sizeof text);
    return text;
}

// The port in host order, taken from the field that matches the address family.
std::uint16_t PortOf(const sockaddr_storage& address)
{
    return ntohs(address.ss_family == AF_INET6
                     ? reinterpret_cast<const sockaddr_in6&>(address).sin6_port
                     : reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

// High byte first: 0x0100 gives bytes 01 00.
void PutU16(std::string& out, std::uint16_t value)
{
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value & 0xFF));
}

// Reads a name at `offset`, following compression pointers. Gives the name in
// presentation form with its final dot and the offset just past the name
// where it started; nullopt when the name runs off the message or loops.
struct ReadName
{
    // Labels each followed by a dot; "." for the root name.
    std::string Text;
    // Offset just past the name in the place it began, so a compressed name ends two bytes after
    // its first pointer.
    std::size_t Next = 0;
};

std::optional<ReadName> DecodeName(std::string_view message, std::size_t offset)
{
    std::string text;
    std::size_t next = 0;
    bool jumped = false;
    // At most 128 pointer jumps; a longer chain, such as a pointer to itself, counts as a loop and
    // gives nullopt. Plain labels need no limit, as each moves the offset forward toward the
    // message end.
    for (int jumps = 0; jumps < 128;) {
        if (offset >= message.size())
            return std::nullopt;
        const std::uint8_t length = At(message, offset);
        // Top two bits set: a compression pointer whose 14-bit target is the low six bits of this
        // byte and all of the next.
        if ((length & 0xC0) == 0xC0) {
            if (offset + 1 >= message.size())
                return std::nullopt;
            // Only the first pointer sets next: the name ends where that pointer is, not where the
            // labels it leads to end.
            if (!jumped)
                next = offset + 2;
            jumped = true;
            // Bytes C0 0C give offset 12, where the first question's name begins.
            offset = static_cast<std::size_t>((length & 0x3F) << 8 | At(message, offset + 1));
            ++jumps;
            continue;
        }
        if ((length & 0xC0) != 0)
            return std::nullopt; // reserved label types
        if (length == 0) {
            if (!jumped)
                next = offset + 1;
            // A name with no labels gives ".".
            return ReadName{text.empty() ? "." : text, next};
        }
        // The length byte and all the label's bytes must lie inside the message.
        if (offset + 1 + length > message.size())
            return std::nullopt;
        for (std::size_t i = 0; i < length; ++i) {
            const char c = message[offset + 1 + i];
            const auto u = static_cast<unsigned char>(c);
            // Dots and backslashes inside a label get a backslash so they are not read as
            // separators or escapes.
            if (c == '.' || c == '\\') {
                text.push_back('\\');
                text.push_back(c);
            } else if (u <= 32 || u >= 127) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\%03u", u);
                text += escaped;
            } else {
                text.push_back(c);
            }
        }
        text.push_back('.');
        offset += 1 + length;
    }
    return std::nullopt;
}

std::string ClassName(std::uint16_t recordClass)
{
    // Class 1 is IN; any other is shown by number, 3 giving CLASS3.
    return recordClass == 1 ? "IN" : "CLASS" + std::to_string(recordClass);
}

// The readable form of a record's data; nullopt when the data do not fit
// their type.
std::optional<std::string> DecodeData(std::string_view message, std::uint16_t type,
                                      std::size_t offset, std::size_t length)
{
    // Where the data must end; the name-bearing types require the decoded name to end exactly
    // here, so a name shorter or longer than the data length fails.
    const std::size_t end = offset + length;
    switch (type) {
    case RecordType::A:
        if (length != 4)
            return std::nullopt;
        return std::to_string(At(message, offset)) + "." + std::to_string(At(message, offset + 1)) +
               "." + std::to_string(At(message, offset + 2)) + "." +
               std::to_string(At(message, offset + 3));
    case RecordType::AAAA: {
        if (length != 16)
            return std::nullopt;
        char text[INET6_ADDRSTRLEN] = {};
        // The 16 bytes are read straight from the message as an IPv6 address.
        if (::inet_ntop(AF_INET6, message.data() + offset, text, sizeof text) == nullptr)
            return std::nullopt;
        return std::string(text);
    }
    case RecordType::NS:
    case RecordType::CNAME:
    case RecordType::PTR: {
        const auto name = DecodeName(message, offset);
        if (!name || name->Next != end)
            return std::nullopt;
        return name->Text;
    }
    case RecordType::MX: {
        if (length < 3)
            return std::nullopt;
        // The name follows the two-byte preference: preference 10 and mail.example. give "10
        // mail.example.".
        const auto name = DecodeName(message, offset + 2);
        if (!name || name->Next != end)
            return std::nullopt;
        return std::to_string(U16(message, offset)) + " " + name->Text;
    }
    case RecordType::SOA: {
        const auto primary = DecodeName(message, offset);
        if (!primary)
            return std::nullopt;
        const auto mailbox = DecodeName(message, primary->Next);
        // The two names must be followed by exactly five 32-bit numbers, 20 bytes, each appended
        // in order.
        if (!mailbox || mailbox->Next + 20 != end)
            return std::nullopt;
        std::string text = primary->Text + " " + mailbox->Text;
        for (std::size_t i = 0; i < 5; ++i)
            text += " " + std::to_string(U32(message, mailbox->Next + 4 * i));
        return text;
    }
    default:
        // Any other type, TXT and OPT included, in generic form: "\# " with the byte count, then
        // the bytes in hex; empty data gives "\# 0".
        return "\\# " + std::to_string(length) +
               (length == 0 ? "" : " " + Hex(message.substr(offset, length)));
    }
}

} // namespace

std::string EncodeQuery(std::uint16_t id, std::string_view name, std::uint16_t type,
                        std::uint16_t flags)
{
    std::string out;
    PutU16(out, id);
    PutU16(out, flags);
    PutU16(out, 1); // QDCOUNT
    PutU16(out, 0);
    PutU16(out, 0);
    PutU16(out, 0);
    std::size_t start = 0;
    // Splits the name at dots into length-prefixed labels: "web.example" gives 03 'web' 07
    // 'example' 00. A trailing dot ends the loop, so "web." and "web" encode alike; an empty name
    // gives only the root byte.
    while (start < name.size()) {
        std::size_t dot = name.find('.', start);
        if (dot == std::string_view::npos)
            dot = name.size();
        const std::string_view label = name.substr(start, dot - start);
        // Empty labels (a leading dot, two dots in a row, or a lone ".") and labels over 63 bytes
        // throw.
        if (label.empty() || label.size() > 63)
            throw std::invalid_argument("bad label in query name");
        out.push_back(static_cast<char>(label.size()));
        out += label;
        start = dot + 1;
    }
    out.push_back('\0');
    PutU16(out, type);
    PutU16(out, 1); // class IN
    return out;
}

std::string TypeName(std::uint16_t type)
{
    switch (type) {
    case RecordType::A:
        return "A";
    case RecordType::NS:
        return "NS";
    case RecordType::CNAME:
        return "CNAME";
    case RecordType::SOA:
        return "SOA";
    case RecordType::PTR:
        return "PTR";
    case RecordType::MX:
        return "MX";
    // Types 16 and 41 have names here only; DecodeData shows their data in generic form.
    case 16:
        return "TXT";
    case RecordType::AAAA:
        return "AAAA";
    case 41:
        return "OPT";
    case RecordType::AXFR:
        return "AXFR";
    case RecordType::ANY:
        return "ANY";
    default:
        return "TYPE" + std::to_string(type);
    }
}

std::optional<DnsMessage> Decode(std::string_view message)
{
    if (message.size() < 12)
        return std::nullopt;
    DnsMessage out;
    out.Id = U16(message, 0);
    // Byte 2 holds QR in bit 7, the opcode in bits 6 to 3, then AA, TC and RD; byte 3 holds RA in
    // its top bit and the rcode in its low four bits.
    const std::uint8_t flags = At(message, 2);
    out.QR = (flags & 0x80) != 0;
    out.Opcode = static_cast<std::uint8_t>((flags >> 3) & 0x0F);
    out.AA = (flags & 0x04) != 0;
    out.TC = (flags & 0x02) != 0;
    out.RD = (flags & 0x01) != 0;
    out.RA = (At(message, 3) & 0x80) != 0;
    out.Rcode = static_cast<std::uint8_t>(At(message, 3) & 0x0F);
    out.QdCount = U16(message, 4);
    out.AnCount = U16(message, 6);
    out.NsCount = U16(message, 8);
    out.ArCount = U16(message, 10);

    std::size_t offset = 12;
    // Each question is a name followed by four bytes, type then class; the text puts class before
    // type.
    for (std::uint16_t i = 0; i < out.QdCount; ++i) {
        const auto name = DecodeName(message, offset);
        // An entry that does not fit returns what was read so far, with Complete still false.
        if (!name || name->Next + 4 > message.size())
            return out;
        out.Questions.push_back(name->Text + " " + ClassName(U16(message, name->Next + 2)) + " " +
                                TypeName(U16(message, name->Next)));
        offset = name->Next + 4;
    }
    // Summed as unsigned so that three counts of up to 65535 cannot overflow the loop counter.
    const unsigned records = unsigned{out.AnCount} + out.NsCount + out.ArCount;
    for (unsigned i = 0; i < records; ++i) {
        const auto owner = DecodeName(message, offset);
        if (!owner || owner->Next + 10 > message.size())
            return out;
        // Ten fixed bytes follow the owner name: type, class, 32-bit TTL and data length.
        const std::size_t fixed = owner->Next;
        const std::uint16_t type = U16(message, fixed);
        const std::uint16_t recordClass = U16(message, fixed + 2);
        const std::uint32_t ttl = U32(message, fixed + 4);
        const std::uint16_t length = U16(message, fixed + 8);
        if (fixed + 10 + length > message.size())
            return out;
        const auto data = DecodeData(message, type, fixed + 10, length);
        // Data that do not fit their type end decoding as well, leaving that record out.
        if (!data)
            return out;
        out.Records.push_back(owner->Text + " " + std::to_string(ttl) + " " +
                              ClassName(recordClass) + " " + TypeName(type) + " " + *data);
        offset = fixed + 10 + length;
    }
    // Reached only when every counted entry was read; bytes after the last record are not checked.
    out.Complete = true;
    return out;
}

std::optional<UdpReply> UdpExchange(std::uint16_t port, std::string_view message,
                                    std::chrono::milliseconds wait)
{
    return UdpExchangeAt("127.0.0.1", port, message, {}, wait);
}

std::optional<UdpReply> UdpExchangeAt(std::string_view address, std::uint16_t port,
                                      std::string_view message, std::string_view fromAddress,
                                      std::chrono::milliseconds wait)
{
    sockaddr_storage server{};
    socklen_t serverLength = 0;
    sockaddr_storage local{};
    socklen_t localLength = 0;
    // Non-numeric text for either address gives nullopt before any socket exists; source port 0
    // lets the system pick one.
    if (!SocketAddress(address, port, server, serverLength) ||
        (!fromAddress.empty() && !SocketAddress(fromAddress, 0, local, localLength)))
        return std::nullopt;
    // The socket's family follows the server address, so a source address of the other family
    // cannot be bound.
    const int handle = ::socket(server.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (handle == -1)
        return std::nullopt;
    std::optional<UdpReply> reply;
    // A failed bind or a short or failed send skips the wait, so the result is nullopt.
    if ((fromAddress.empty() ||
         ::bind(handle, reinterpret_cast<const sockaddr*>(&local), localLength) == 0) &&
        ::sendto(handle, message.data(), message.size(), 0,
                 reinterpret_cast<const sockaddr*>(&server),
                 serverLength) == static_cast<ssize_t>(message.size())) {
        // One deadline for the whole wait, so receive errors that restart the poll do not lengthen
        // it.
        const auto deadline = Clock::now() + wait;
        for (;;) {
            pollfd ready{handle, POLLIN, 0};
            if (::poll(&ready, 1, RemainingMs(deadline)) <= 0)
                break;
            // 65536 bytes hold any UDP datagram; the first datagram from any sender is taken, and
            // its source is reported for the test to check.
            std::string buffer(65536, '\0');
            sockaddr_storage from{};
            socklen_t fromLength = sizeof from;
            const ssize_t got = ::recvfrom(handle, buffer.data(), buffer.size(), 0,
                                           reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (got < 0)
                continue; // an ICMP error reported on the socket; keep waiting
            buffer.resize(static_cast<std::size_t>(got));
            reply = UdpReply{std::move(buffer), AddressText(from), PortOf(from)};
            break;
        }
    }
    ::close(handle);
    return reply;
}

TcpConnection::~TcpConnection()
{
    Close();
}

TcpConnection::TcpConnection(TcpConnection&& other) noexcept
    : handle_(other.handle_), error_(other.error_), peerClosed_(other.peerClosed_),
      buffer_(std::move(other.buffer_))
{
    // The moved-from object gets -1 so its destructor leaves the socket now owned here open.
    other.handle_ = -1;
}

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept
{
    if (this != &other) {
        // Closes the socket held before the assignment so it is not leaked.
        Close();
        handle_ = other.handle_;
        error_ = other.error_;
        peerClosed_ = other.peerClosed_;
        buffer_ = std::move(other.buffer_);
        other.handle_ = -1;
    }
    return *this;
}

bool TcpConnection::Connect(std::uint16_t port, std::chrono::milliseconds wait)
{
    return ConnectTo("127.0.0.1", port, wait);
}

bool TcpConnection::ConnectTo(std::string_view address, std::uint16_t port,
                              std::chrono::milliseconds wait)
{
    // Reconnecting clears the error, the close flag and bytes buffered from any earlier
    // connection.
    Close();
    error_ = 0;
    peerClosed_ = false;
    buffer_.clear();
    sockaddr_storage server{};
    socklen_t serverLength = 0;
    if (!SocketAddress(address, port, server, serverLength)) {
        error_ = EINVAL;
        return false;
    }
    // Non-blocking so that connect can be bounded by the wait and Send and Fill can wait with
    // poll.
    handle_ = ::socket(server.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (handle_ == -1) {
        error_ = errno;
        return false;
    }
    const int one = 1;
    ::setsockopt(handle_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A connect may finish at once; otherwise EINPROGRESS means the outcome is known once the
    // socket is writable, by reading SO_ERROR.
    if (::connect(handle_, reinterpret_cast<const sockaddr*>(&server), serverLength) != 0) {
        if (errno != EINPROGRESS) {
            error_ = errno;
            Close();
            return false;
        }
        pollfd ready{handle_, POLLOUT, 0};
        // A timeout and a poll failure are both reported as ETIMEDOUT.
        if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) {
            error_ = ETIMEDOUT;
            Close();
            return false;
        }
        int result = 0;
        socklen_t length = sizeof result;
        ::getsockopt(handle_, SOL_SOCKET, SO_ERROR, &result, &length);
        if (result != 0) {
            error_ = result;
            Close();
            return false;
        }
    }
    return true;
}

bool TcpConnection::Send(std::string_view bytes)
{
    // Each Send has its own fixed two-second limit, apart from the connect wait.
    const auto deadline = Clock::now() + 2000ms;
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
        const ssize_t sent = ::send(handle_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        // A zero send or would-block waits for room in the send buffer; any other error ends the
        // send with errno kept.
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            error_ = errno;
            return false;
        }
        pollfd ready{handle_, POLLOUT, 0};
        if (::poll(&ready, 1, RemainingMs(deadline)) <= 0) {
            error_ = ETIMEDOUT;
            return false;
        }
    }
    return true;
}

bool TcpConnection::SendSegments(const std::vector<std::string>& segments,
                                 std::chrono::milliseconds pause)
{
    for (std::size_t i = 0; i < segments.size(); ++i) {
        // No pause before the first segment; with Nagle off, the server sees each piece arrive
        // apart, such as a length prefix split from its message.
        if (i > 0)
            std::this_thread::sleep_for(pause);
        if (!Send(segments[i]))
            return false;
    }
    return true;
}

void TcpConnection::Fill(std::size_t want, Clock::time_point deadline)
{
    while (handle_ != -1 && !peerClosed_ && buffer_.size() < want) {
        pollfd ready{handle_, POLLIN, 0};
        // On timeout or poll error it returns with what is buffered; callers check the buffer size
        // themselves.
        if (::poll(&ready, 1, RemainingMs(deadline)) <= 0)
            return;
        char chunk[4096];
        const ssize_t got = ::recv(handle_, chunk, sizeof chunk, 0);
        if (got > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(got));
        } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            peerClosed_ = true; // end of stream or reset
        }
    }
}

std::optional<std::string> TcpConnection::ReadMessage(std::chrono::milliseconds wait)
{
    const auto deadline = Clock::now() + wait;
    // The two-byte length first, then the body, both under one deadline.
    Fill(2, deadline);
    if (buffer_.size() < 2)
        return std::nullopt;
    // Length 0 gives an empty message; bytes after this message stay in buffer_ for the next read.
    const std::size_t length = U16(buffer_, 0);
    Fill(2 + length, deadline);
    if (buffer_.size() < 2 + length)
        return std::nullopt;
    std::string message = buffer_.substr(2, length);
    buffer_.erase(0, 2 + length);
    return message;
}

bool TcpConnection::WaitClosed(std::chrono::milliseconds wait)
{
    // Asks for one byte more than is buffered, so Fill stops at the first new byte; true only when
    // the peer closed and no such byte came. Already-buffered bytes do not count against it.
    const std::size_t before = buffer_.size();
    Fill(before + 1, Clock::now() + wait);
    return peerClosed_ && buffer_.size() == before;
}

void TcpConnection::Close()
{
    // Safe to call again: a second call finds -1 and does nothing.
    if (handle_ != -1)
        ::close(handle_);
    handle_ = -1;
}

std::optional<std::string> TcpExchange(std::uint16_t port, std::string_view message,
                                       std::chrono::milliseconds wait)
{
    return TcpExchangeAt("127.0.0.1", port, message, wait);
}

std::optional<std::string> TcpExchangeAt(std::string_view address, std::uint16_t port,
                                         std::string_view message, std::chrono::milliseconds wait)
{
    TcpConnection connection;
    // The wait applies only to reading the reply; connecting uses ConnectTo's default wait.
    if (!connection.ConnectTo(address, port) || !connection.Send(WithLengthPrefix(message)))
        return std::nullopt;
    return connection.ReadMessage(wait);
}

std::string WithLengthPrefix(std::string_view message)
{
    std::string out;
    // A message over 65535 bytes wraps in the cast: 65536 bytes get the prefix 00 00.
    PutU16(out, static_cast<std::uint16_t>(message.size()));
    out += message;
    return out;
}

} // namespace velmora::test
