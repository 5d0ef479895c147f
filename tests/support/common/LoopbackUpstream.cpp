#include "support/common/LoopbackUpstream.h"

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora::test {

namespace {

using namespace std::chrono_literals;

// Attempts made only when port 0 asks for any free port.
constexpr int BindAttempts = 20;
// Short poll so that a stop is noticed within a few milliseconds.
constexpr int PollMilliseconds = 5;
constexpr int ListenBacklog = 8;
// The pause between the first byte of a TCP reply and the rest of it.
constexpr auto SplitPause = 20ms;

struct SocketAddress
{
    sockaddr_storage Storage{};
    socklen_t Length = 0;
};

SocketAddress MakeAddress(std::string_view text, std::uint16_t port)
{
    SocketAddress address;
    const std::string name(text);
    // A colon selects IPv6; Length stays 0 when the text does not parse, which BindTo rejects with
    // EINVAL.
    if (name.find(':') != std::string::npos) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.Storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        if (::inet_pton(AF_INET6, name.c_str(), &v6->sin6_addr) == 1)
            address.Length = sizeof(sockaddr_in6);
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address.Storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        if (::inet_pton(AF_INET, name.c_str(), &v4->sin_addr) == 1)
            address.Length = sizeof(sockaddr_in);
    }
    return address;
}

// A socket of the address's family bound to it; -1 with errno kept on failure.
int BindTo(const SocketAddress& address, int type)
{
    if (address.Length == 0) {
        errno = EINVAL;
        return -1;
    }
    const int handle = ::socket(address.Storage.ss_family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (handle == -1)
        return -1;
    const int on = 1;
    // SO_REUSEADDR on the listener only, so a TCP port recently closed and still in TIME_WAIT can
    // be bound again.
    if (type == SOCK_STREAM)
        ::setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(handle, reinterpret_cast<const sockaddr*>(&address.Storage), address.Length) != 0) {
        // close may change errno, so the bind error is saved and restored for the caller.
        const int error = errno;
        ::close(handle);
        errno = error;
        return -1;
    }
    return handle;
}

std::uint16_t BoundPort(int handle)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // 0 when the bound address cannot be read.
    if (::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

void CloseHandle(int& handle)
{
    if (handle != -1)
        ::close(handle);
    handle = -1;
}

} // namespace

// With port 0 the system picks the UDP port and TCP must take the same number; when that is taken,
// a new UDP port is tried, up to 20 times. A fixed port gets one attempt, and a failed UDP bind
// ends the constructor at once.
LoopbackUpstream::LoopbackUpstream(std::string_view address, std::uint16_t port, bool stream)
{
    // A free UDP port may be taken for TCP: then try another one.
    for (int attempt = 0; attempt < (port == 0 ? BindAttempts : 1) && !bound_; ++attempt) {
        CloseHandle(datagram_);
        datagram_ = BindTo(MakeAddress(address, port), SOCK_DGRAM);
        if (datagram_ == -1)
            return;
        port_ = BoundPort(datagram_);
        if (!stream) {
            bound_ = true;
            break;
        }
        listener_ = BindTo(MakeAddress(address, port_), SOCK_STREAM);
        if (listener_ != -1 && ::listen(listener_, ListenBacklog) == 0)
            bound_ = true;
        else
            CloseHandle(listener_);
    }
    // On failure no socket stays open, and errno still holds the cause.
    if (!bound_) {
        const int error = errno;
        CloseHandle(datagram_);
        errno = error;
    }
}

LoopbackUpstream::~LoopbackUpstream()
{
    // The thread stops before the sockets it polls are closed.
    Stop();
    for (Connection& connection : connections_)
        CloseHandle(connection.Handle);
    CloseHandle(listener_);
    CloseHandle(datagram_);
}

void LoopbackUpstream::Start(std::string reply, int replyFrom)
{
    // Only the very first UDP datagram is answered; replyFrom_, when not -1, is the socket that
    // sends UDP replies instead of the receiving one.
    answerFirstOnly_ = true;
    replyFrom_ = replyFrom;
    Start(Responder([reply = std::move(reply)](std::string_view) { return reply; }));
}

void LoopbackUpstream::Start(Responder responder)
{
    responder_ = std::move(responder);
    // The thread reads responder_, answerFirstOnly_ and replyFrom_ without the lock, so they are
    // set before it starts; assigning to thread_ while a thread still runs would terminate the
    // program.
    thread_ = std::thread([this] { Serve(); });
}

std::vector<std::string> LoopbackUpstream::Stop()
{
    if (thread_.joinable()) {
        stop_ = true;
        thread_.join();
    }
    // Works when no thread was started, giving what was recorded so far.
    return Datagrams();
}

std::vector<std::string> LoopbackUpstream::Datagrams() const
{
    const std::lock_guard lock(mutex_);
    return datagrams_;
}

std::vector<std::string> LoopbackUpstream::StreamMessages() const
{
    const std::lock_guard lock(mutex_);
    return streamMessages_;
}

std::string LoopbackUpstream::ReplyTo(std::string_view query, bool first)
{
    // An empty reply means nothing is sent.
    return answerFirstOnly_ && !first ? std::string() : responder_(query);
}

void LoopbackUpstream::Serve()
{
    for (;;) {
        // One last look after a stop, so that what arrived before it is seen.
        const bool stopping = stop_;
        // Slots 0 and 1 are fixed and connection i is at slot i+2; poll ignores a listener of -1
        // when there is no TCP.
        std::vector<pollfd> entries = {{datagram_, POLLIN, 0}, {listener_, POLLIN, 0}};
        for (const Connection& connection : connections_)
            entries.push_back({connection.Handle, POLLIN, 0});
        // Any activity loops again, even while stopping; only a poll that finds nothing lets a
        // stopping loop return.
        if (::poll(entries.data(), entries.size(), stopping ? 0 : PollMilliseconds) > 0) {
            if (entries[0].revents != 0)
                ServeDatagram(datagram_);
            if (entries[1].revents != 0)
                Accept();
            for (std::size_t i = 2; i < entries.size(); ++i) {
                Connection& connection = connections_[i - 2];
                if (entries[i].revents != 0 && !ServeConnection(connection))
                    CloseHandle(connection.Handle);
            }
            // Closed connections are removed after the pass so that slot indexes stayed valid
            // during it.
            std::erase_if(connections_, [](const Connection& c) { return c.Handle == -1; });
            continue;
        }
        if (stopping)
            return;
    }
}

void LoopbackUpstream::ServeDatagram(int socket)
{
    std::array<char, 65536> buffer{};
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    const ssize_t count = ::recvfrom(socket, buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &length);
    if (count < 0)
        return;
    const std::string query(buffer.data(), static_cast<std::size_t>(count));
    bool first = false;
    {
        const std::lock_guard lock(mutex_);
        datagrams_.push_back(query);
        // First only for the very first datagram since construction.
        first = datagrams_.size() == 1;
    }
    const std::string reply = ReplyTo(query, first);
    // The reply goes back to the sender's address.
    if (!reply.empty())
        ::sendto(replyFrom_ == -1 ? socket : replyFrom_, reply.data(), reply.size(), 0,
                 reinterpret_cast<const sockaddr*>(&from), length);
}

void LoopbackUpstream::Accept()
{
    const int handle = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (handle == -1)
        return;
    const int on = 1;
    ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A new connection starts with an empty buffer and not yet answered.
    connections_.push_back({handle, {}, false});
}

bool LoopbackUpstream::ServeConnection(Connection& connection)
{
    std::array<char, 4096> buffer{};
    const ssize_t count = ::recv(connection.Handle, buffer.data(), buffer.size(), MSG_DONTWAIT);
    // End of stream and errors other than would-block make the caller close the connection; a
    // would-block read keeps it.
    if (count <= 0)
        return count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    connection.Buffer.append(buffer.data(), static_cast<std::size_t>(count));
    const std::string& data = connection.Buffer;
    // One message per connection is answered; later bytes are buffered and ignored.
    if (connection.Answered || data.size() < 2)
        return true;
    // A prefix of 00 1D announces a 29-byte query.
    const std::size_t length = static_cast<std::size_t>(static_cast<unsigned char>(data[0]) << 8 |
                                                        static_cast<unsigned char>(data[1]));
    if (data.size() < 2 + length)
        return true;
    const std::string query = data.substr(2, length);
    {
        const std::lock_guard lock(mutex_);
        streamMessages_.push_back(query);
    }
    connection.Answered = true;
    // first is always true here, so in first-only mode each connection's message is still
    // answered.
    const std::string reply = ReplyTo(query, true);
    if (reply.empty())
        return true;
    std::string framed;
    framed.push_back(static_cast<char>(reply.size() >> 8));
    framed.push_back(static_cast<char>(reply.size() & 0xFF));
    framed += reply;
    // The first byte alone, then the rest: the reader must put the reply
    // together from pieces.
    ::send(connection.Handle, framed.data(), 1, MSG_NOSIGNAL);
    // The pause lets the first byte leave as a segment of its own before the rest.
    std::this_thread::sleep_for(SplitPause);
    ::send(connection.Handle, framed.data() + 1, framed.size() - 1, MSG_NOSIGNAL);
    return true;
}

} // namespace velmora::test
