// A stand-in for an upstream DNS server, for the tests of forwarding: a UDP
// socket and a TCP listener on one port of a loopback address (127.0.0.1,
// 127.0.0.2 or ::1), served by a thread of its own, that records every query
// and answers as it is told. Plain POSIX calls, like the other socket
// helpers, so that it does not depend on the socket layer under test.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velmora::test {

class LoopbackUpstream
{
public:
    // The reply to one query (without its TCP length); empty: no reply.
    using Responder = std::function<std::string(std::string_view query)>;

    // Binds address:port (port 0: a free one) for UDP and, with `stream`, the
    // same port for TCP. Bound() tells whether it worked; errno is kept then.
    explicit LoopbackUpstream(std::string_view address = "127.0.0.1", std::uint16_t port = 0,
                              bool stream = true);
    LoopbackUpstream(const LoopbackUpstream&) = delete;
    LoopbackUpstream& operator=(const LoopbackUpstream&) = delete;
    ~LoopbackUpstream();

    [[nodiscard]] bool Bound() const { return bound_; }
    // The UDP socket.
    [[nodiscard]] int Handle() const { return datagram_; }
    [[nodiscard]] std::uint16_t Port() const { return port_; }

    // Serves until Stop: the first datagram is answered with `reply`, sent
    // from `replyFrom` (another socket) when given, and so is the first
    // message of every TCP connection. An empty reply keeps the upstream
    // silent: a connection is accepted, read and held open until Stop. Until
    // Start, a connection waits in the listener's queue and is never
    // accepted.
    void Start(std::string reply = {}, int replyFrom = -1);
    // Serves until Stop, every query with what `responder` gives.
    void Start(Responder responder);

    // Ends the thread and gives the datagrams received. Loopback delivers a
    // datagram within the sender's call, so everything sent before Stop is
    // seen.
    std::vector<std::string> Stop();
    // The datagrams, and the messages received over TCP (without their
    // length), so far.
    [[nodiscard]] std::vector<std::string> Datagrams() const;
    [[nodiscard]] std::vector<std::string> StreamMessages() const;

private:
    struct Connection
    {
        int Handle = -1;
        std::string Buffer;
        bool Answered = false;
    };

    void Serve();
    void ServeDatagram(int socket);
    void Accept();
    // False when the connection has ended.
    bool ServeConnection(Connection& connection);
    std::string ReplyTo(std::string_view query, bool first);

    int datagram_ = -1;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    bool bound_ = false;
    Responder responder_;
    bool answerFirstOnly_ = false;
    int replyFrom_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> datagrams_;
    std::vector<std::string> streamMessages_;
    std::vector<Connection> connections_;
};

} // namespace velmora::test
