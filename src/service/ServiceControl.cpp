// Service control: the listeners, the worker limit, pause, resume and stop.
#include "service/ServiceControl.h"

#include "config/AuthoritySettings.h"
#include "net/SocketLayer.h"
#include "platform/MainThread.h"
#include "service/ResolverWorker.h"
#include "service/ServiceState.h"

#include <chrono>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora::service {

namespace {

// The wait of a terminating stop handles messages in steps of this length.
constexpr auto StopWaitStep = std::chrono::milliseconds(56);

platform::WindowHandle EventWindow = platform::NoWindow;

// A listener's descriptor stays open while a worker still uses it, so that
// its number cannot be reused for another socket under the worker's hands.
// The listener itself stops at once when it is closed (shut down).
std::shared_ptr<const int> TcpHold;
std::shared_ptr<const int> UdpHold;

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
void ReleaseListener(int& socket, std::shared_ptr<const int>& hold, int how)
{
    if (socket == net::NoSocket)
        return;
    platform::SelectSocketEvents(EventWindow, socket, SocketEventMessage, 0);
    ::shutdown(socket, how);
    hold.reset();
    socket = net::NoSocket;
}

} // namespace

std::shared_ptr<const void> HoldListener(int socket)
{
    platform::AssertMainThread();
    if (TcpHold && *TcpHold == socket)
        return TcpHold;
    if (UdpHold && *UdpHold == socket)
        return UdpHold;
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

    net::OpenTcpListener(state.TcpListener, state.ListenAddress, state.ListenPort,
                         state.ListenBacklog, true);
    if (!net::IsListeningSocket(state.TcpListener))
        return;
    net::OpenUdpSocket(state.UdpListener, true, state.ListenAddress, state.ListenPort, true, false);
    if (!net::IsSocket(state.UdpListener)) {
        net::CloseSocket(state.TcpListener);
        return;
    }
    net::EnableDestinationInfo(state.UdpListener);
    TcpHold = Hold(state.TcpListener);
    UdpHold = Hold(state.UdpListener);
    platform::SelectSocketEvents(EventWindow, state.TcpListener, SocketEventMessage,
                                 platform::FdAccept);
    platform::SelectSocketEvents(EventWindow, state.UdpListener, SocketEventMessage,
                                 platform::FdRead | platform::FdClose);
    state.Listening = true;
}

void CloseListeners()
{
    platform::AssertMainThread();
    TServiceState& state = ServiceState();
    ReleaseListener(state.TcpListener, TcpHold, SHUT_RDWR);
    // Workers that are still finishing send their replies through it.
    ReleaseListener(state.UdpListener, UdpHold, SHUT_RD);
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
    if (event == platform::FdRead) {
        if (!belowLimit || !TRDThread::Spawn(socket, true)) {
            (void)TRDThread::ReceiveChunk(state.UdpListener);
            platform::SocketWasRead(state.UdpListener);
        }
    } else if (event == platform::FdAccept) {
        if (!belowLimit || !TRDThread::Spawn(socket, false)) {
            int connection = net::NoSocket;
            net::AcceptConnection(connection, state.TcpListener);
            platform::SocketWasAccepted(state.TcpListener);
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
