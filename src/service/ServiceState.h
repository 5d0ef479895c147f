// Layer: service, above the query engine (uses query and everything below
// it; the shell uses it).
//
// The state that service control, the resolver workers and the shell share:
// the listeners, the running flag, the worker and request counters and the
// listen address. The main thread writes it. A worker copies RequestCount,
// LocalHostName and a pointer to Running into its request context, without a
// lock, so the query engine sees this state only through the context; workers
// change the counters only through calls run on the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <sys/socket.h>

namespace velmora::service {

struct TServiceState
{
    std::atomic<bool> Running{false};
    bool Listening = false;
    int TcpListener = -1;
    int UdpListener = -1;
    std::atomic<std::uint16_t> ActiveWorkers{0};
    std::atomic<std::uint32_t> RequestCount{0};
    std::string ListenAddress = "0.0.0.0";
    std::uint16_t ListenPort = 53;
    // The system's largest queue of connections waiting to be accepted: a
    // burst of connections waits there instead of being dropped and retried
    // by the clients a second later.
    std::uint16_t ListenBacklog = SOMAXCONN;
    std::uint16_t WorkerLimit = 1024;
    std::string LocalHostName;
    bool SocketsWereUp = false;
};

// The one instance. Its defaults are set before main runs. Any thread (who
// may write and read which variable: see above).
TServiceState& ServiceState();

// Sets Running. Clearing it also wakes every worker that waits on its
// sockets (through StopDescriptor). Main thread only.
void SetRunning(bool running);

// A descriptor that is readable while Running is cleared after having been
// set: workers include it in their waits. Any thread.
[[nodiscard]] int StopDescriptor();

} // namespace velmora::service
