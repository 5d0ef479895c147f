// Service control: the listeners, the worker limit, pause, resume and stop.
#include "service/ServiceControl.h"

#include "config/AuthoritySettings.h"
#include "net/SocketLayer.h"
#include "platform/MainThread.h"
#include "service/ResolverWorker.h"
#include "service/ServiceState.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace velmora::service {

namespace {

// The wait of a terminating stop handles messages in steps of this length.
constexpr auto StopWaitStep = std::chrono::milliseconds(56);

platform::WindowHandle EventWindow = platform::NoWindow;

// A listener's descriptor stays open while a worker still uses it, so that
// its number cannot be reused for another socket under the worker's hands.
// The listener itself stops at once when it is closed (shut down). One hold
// per open listener, TCP and UDP of every pair.
std::vector<std::shared_ptr<const int>> Holds;

std::shared_ptr<const int> Hold(int socket)
{
    return std::shared_ptr<const int>(new int(socket), [](const int* held) {
        const int descriptor = *held;
        delete held;
        ::close(descriptor);
    });
}

// Closes a listener: no events, no more traffic in; the descriptor goes when
// its last user lets go of it.
void ReleaseListener(int& socket, int how)
{
    if (socket == net::NoSocket)
        return;
    platform::SelectSocketEvents(EventWindow, socket, SocketEventMessage, 0);
    ::shutdown(socket, how);
    const auto held = std::find_if(Holds.begin(), Holds.end(),
                                   [socket](const auto& hold) { return *hold == socket; });
    if (held != Holds.end())
        Holds.erase(held);
    else
        ::close(socket); // never handed out
    socket = net::NoSocket;
}

// Opens the TCP listener and the UDP socket of one address; both stay -1
// when either cannot be opened.
TListenerPair OpenPair(const TListenAddress& where, std::uint16_t backlog)
{
    TListenerPair pair{where};
    net::OpenTcpListener(pair.TcpListener, where.Address, where.Port, backlog, true);
    if (!net::IsListeningSocket(pair.TcpListener)) {
        net::CloseSocket(pair.TcpListener);
        return pair;
    }
    net::OpenUdpSocket(pair.UdpListener, true, where.Address, where.Port, true, false);
    if (!net::IsSocket(pair.UdpListener)) {
        net::CloseSocket(pair.TcpListener);
        return pair;
    }
    net::EnableDestinationInfo(pair.UdpListener);
    return pair;
}

// The open pair that `socket` belongs to; null for a socket closed since
// its event was queued.
const TListenerPair* FindPair(int socket)
{
    for (const TListenerPair& pair : ServiceState().Listeners) {
        if (socket != net::NoSocket && (pair.TcpListener == socket || pair.UdpListener == socket))
            return &pair;
    }
    return nullptr;
}

} // namespace

std::shared_ptr<const void> HoldListener(int socket)
{
    platform::AssertMainThread();
    for (const std::shared_ptr<const int>& hold : Holds) {
        if (*hold == socket)
            return hold;
    }
    return nullptr;
}

void ServiceStartup(platform::WindowHandle window)
{
    platform::AssertMainThread();
    TServiceState& state = ServiceState();
    // Like the workers, the main thread does not preempt the thread running
    // when it is woken: under load it then finds several socket events at
    // once and the worker it interrupted finishes first, which halves the
    // switches per request. It still gets its fair share of the processor.
    const sched_param priority{};
    ::pthread_setschedparam(::pthread_self(), SCHED_BATCH, &priority);
    EventWindow = window;
    state.SocketsWereUp = net::SocketLibraryReady();
    if (!state.SocketsWereUp)
        net::StartSocketLibrary();
    state.LocalHostName = net::GetLocalHostName();
    if (net::SocketLibraryReady())
        StartService();
}

void StartService()
{
    platform::AssertMainThread();
    TServiceState& state = ServiceState();
    if (!net::SocketLibraryReady() || state.Listening)
        return;
    SetRunning(true);
    config::LoadAuthoritySettings();
    state.Listening = false;

    state.BindFailure = {};
    state.Ipv6Missing = false;
    // Every address is served, or none: a failed one closes those opened
    // before it. An IPv6 address on a machine without IPv6 is left out, so
    // that the default of both families serves IPv4 there.
    std::vector<TListenerPair> opened;
    std::vector<TListenAddress> leftOut;
    for (const TListenAddress& where : state.ListenAddresses) {
        TListenerPair pair = OpenPair(where, state.ListenBacklog);
        if (net::IsSocket(pair.UdpListener)) {
            opened.push_back(std::move(pair));
            continue;
        }
        if (net::IsIpv6Text(where.Address) && !net::MachineHasIpv6()) {
            leftOut.push_back(where);
            continue;
        }
        for (TListenerPair& done : opened) {
            net::CloseSocket(done.TcpListener);
            net::CloseSocket(done.UdpListener);
        }
        state.BindFailure = where;
        return;
    }
    if (opened.empty()) {
        if (!leftOut.empty())
            state.BindFailure = leftOut.front();
        return;
    }
    state.Ipv6Missing = !leftOut.empty();
    for (const TListenerPair& pair : opened) {
        Holds.push_back(Hold(pair.TcpListener));
        Holds.push_back(Hold(pair.UdpListener));
        platform::SelectSocketEvents(EventWindow, pair.TcpListener, SocketEventMessage,
                                     platform::FdAccept);
        platform::SelectSocketEvents(EventWindow, pair.UdpListener, SocketEventMessage,
                                     platform::FdRead | platform::FdClose);
    }
    state.Listeners = std::move(opened);
    state.Listening = true;
}

void CloseListeners()
{
    platform::AssertMainThread();
    TServiceState& state = ServiceState();
    for (TListenerPair& pair : state.Listeners) {
        ReleaseListener(pair.TcpListener, SHUT_RDWR);
        // Workers that are still finishing send their replies through it.
        ReleaseListener(pair.UdpListener, SHUT_RD);
    }
    state.Listeners.clear();
}

void StopService(bool terminate)
{
    platform::AssertMainThread();
    TServiceState& state = ServiceState();
    if (!state.Listening)
        return;
    CloseListeners();
    state.Listening = false;
    SetRunning(!terminate);
    // Workers count themselves out on this thread, so the wait keeps
    // handling messages. Every waiting message is handled in each step, so
    // a thousand workers do not need a thousand steps.
    while (!state.Running && state.ActiveWorkers > 0)
        platform::WaitAndPump(StopWaitStep);
}

void ServiceShutdown()
{
    platform::AssertMainThread();
    TServiceState& state = ServiceState();
    if (state.Listening)
        StopService(true);
    if (!state.SocketsWereUp)
        net::StopSocketLibrary();
}

void ReloadIfListening()
{
    platform::AssertMainThread();
    if (ServiceState().Listening)
        config::LoadAuthoritySettings();
}

void HandleSocketEvent(std::uint32_t message, int socket, std::uint32_t event, std::uint32_t error)
{
    platform::AssertMainThread();
    TServiceState& state = ServiceState();
    if (error != 0 || message != SocketEventMessage)
        return;
    // A worker that cannot start (no thread or memory to be had) is treated
    // as one beyond the limit: the request is taken and dropped, so that the
    // listener is armed again and the next request finds a worker once the
    // system has threads again.
    const bool belowLimit = state.ActiveWorkers < state.WorkerLimit;
    const TListenerPair* pair = FindPair(socket);
    if (event == platform::FdRead) {
        if (!belowLimit || !TRDThread::Spawn(socket, true)) {
            const int udp = pair != nullptr ? pair->UdpListener : net::NoSocket;
            (void)TRDThread::ReceiveChunk(udp);
            platform::SocketWasRead(udp);
        }
    } else if (event == platform::FdAccept) {
        if (!belowLimit || !TRDThread::Spawn(socket, false)) {
            const int tcp = pair != nullptr ? pair->TcpListener : net::NoSocket;
            int connection = net::NoSocket;
            net::AcceptConnection(connection, tcp);
            platform::SocketWasAccepted(tcp);
            net::CloseSocket(connection);
        }
    }
}

bool IsListening()
{
    platform::AssertMainThread();
    return ServiceState().Listening;
}

std::uint16_t ActiveWorkerCount()
{
    return ServiceState().ActiveWorkers;
}

} // namespace velmora::service
