// Layer: service, above the query engine (uses query and everything below
// it; the shell uses it).
//
// The resolver worker: one thread per request. Each worker serves one UDP
// datagram or one TCP connection end to end (read, answer through the
// request pipeline, send) and deletes itself. Service control starts it on a
// socket event of a listener; the main thread counts it in as it hands the
// worker its request and counts it out when the worker says it is done, so
// the counts change on the main thread only.
#pragma once

#include "net/WorkerThread.h"
#include "query/RequestContext.h"

#include <memory>
#include <string>

namespace velmora::service {

// A TCP request whose message has not fully arrived within this time is
// closed without a reply; so is a reply the client does not take in time.
constexpr int TcpIdleLimitMilliseconds = 10000;

class TRDThread final : public net::TThread
{
public:
    // A worker for one request on `listenSocket` (the UDP socket or the TCP
    // listener); it starts at once and deletes itself. False when it could
    // not start (no thread or no memory to be had): then nothing of it is
    // left, and the request is still waiting on the listener. Main thread
    // only.
    [[nodiscard]] static bool Spawn(int listenSocket, bool servesUdp);

    // One receive of at most 1024 bytes: reads and drops a datagram. Any
    // thread.
    [[nodiscard]] static std::string ReceiveChunk(int socket);

    bool ServesUdp;
    int ListenSocket;
    // Keeps ListenSocket's descriptor open while the worker uses it.
    std::shared_ptr<const void> ListenHold;
    int PeerSocket = -1;
    query::TRequestContext Context;

protected:
    // Serves the request; called only on the worker's own thread.
    void Run() override;

private:
    TRDThread(int listenSocket, bool servesUdp);
    ~TRDThread() override;

    void ServeDatagram();
    void ServeConnection();
    // Sends all of `data` on the connection while the service runs.
    void SendStream(std::string data);
};

} // namespace velmora::service
