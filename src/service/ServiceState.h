// Layer: service, above the query engine (uses query and everything below
// it; the shell uses it).
//
// The state that service control, the resolver workers and the shell share:
// the listeners, the running flag, the worker and request counters and the
// listen addresses. The main thread writes it. A worker copies RequestCount,
// LocalHostName and a pointer to Running into its request context, without a
// lock, so the query engine sees this state only through the context; workers
// change the counters only through calls run on the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace velmora::service {

// One address and port to listen on. The address is numeric text: IPv4, or
// IPv6 without brackets (a colon tells it), perhaps with a scope
// ("fe80::1%eth0").
struct TListenAddress
{
    std::string Address;
    std::uint16_t Port = 53;

    bool operator==(const TListenAddress&) const = default;
};

// As users write it: "127.0.0.1:53", or "[::1]:53" for IPv6. Any thread.
[[nodiscard]] std::string ListenAddressText(const TListenAddress& where);

// The TCP listener and the UDP socket open on one listen address.
struct TListenerPair
{
    TListenAddress Where;
    int TcpListener = -1;
    int UdpListener = -1;
};

struct TServiceState
{
    std::atomic<bool> Running{false};
    bool Listening = false;
    // One pair per address served, in the order of ListenAddresses; empty
    // while not listening.
    std::vector<TListenerPair> Listeners;
    std::atomic<std::uint16_t> ActiveWorkers{0};
    std::atomic<std::uint32_t> RequestCount{0};
    // Where to listen: every address of both families on port 53, on
    // separate IPv4 and IPv6 sockets, unless the command line says otherwise.
    std::vector<TListenAddress> ListenAddresses = {{"0.0.0.0", 53}, {"::", 53}};
    // The address whose listeners could not be opened at the last start;
    // empty Address when none failed.
    TListenAddress BindFailure;
    // Set when the last start left IPv6 addresses out because this machine
    // has no IPv6, and served the others.
    bool Ipv6Missing = false;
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
