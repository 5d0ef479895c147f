// Layer: service, above the query engine (uses query and everything below
// it; the shell uses it).
//
// The resolver worker and service control.
//
// Service control owns the listening state: it opens a TCP listener and a UDP
// socket on the listen address and port, turns each reported socket event into
// a resolver worker while fewer than WorkerLimit workers are active, and closes
// the listeners on pause and exit. Each worker serves one UDP datagram or one
// TCP connection end to end and deletes itself. The main thread counts it in
// as it hands the worker its request and counts it out when the worker says
// it is done, so the counts change on the main thread only. Everything in
// service control runs on the main thread.
#pragma once

#include "net/MThrU.h"
#include "platform/MessageLayer.h"
#include "query/RequestContext.h"

#include <cstdint>
#include <memory>
#include <string>

namespace velmora::service {

// Socket events of both listeners arrive as this message.
constexpr std::uint32_t SocketEventMessage = 1385;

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

// The share of a listener's descriptor that keeps it open; empty when
// `socket` is not an open listener. Main thread only.
[[nodiscard]] std::shared_ptr<const void> HoldListener(int socket);

// Notes the window for socket events, starts the socket library if needed,
// notes the host name and starts the service. Main thread only.
void ServiceStartup(platform::WindowHandle window);
// Opens both listeners and reloads the settings, unless listening already.
// Main thread only.
void StartService();
// Closes both listeners; with terminate, stops the workers and waits until
// they have counted out. Main thread only.
void StopService(bool terminate);
// Stops with terminate and releases the socket library if this started it.
// Main thread only.
void ServiceShutdown();
// Reloads the authority settings while listening. Main thread only.
void ReloadIfListening();
// Starts a worker for a socket event of a listener, or drops the request.
// Main thread only.
void HandleSocketEvent(std::uint32_t message, int socket, std::uint32_t event, std::uint32_t error);
// Closes the TCP listener, then the UDP listener. Main thread only.
void CloseListeners();
// Main thread only.
[[nodiscard]] bool IsListening();
// The workers counted in and not yet out. Any thread.
[[nodiscard]] std::uint16_t ActiveWorkerCount();

} // namespace velmora::service
