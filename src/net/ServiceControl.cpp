// Service control: the listeners, the worker limit, pause, resume and stop.
#include "config/AuthoritySettings.h"
#include "net/MWSAU.h"
#include "net/RDTU.h"
#include "net/ServiceState.h"

#include <chrono>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora::net {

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
    if (socket == NoSocket)
        return;
    platform::SelectSocketEvents(EventWindow, socket, SocketEventMessage, 0);
    ::shutdown(socket, how);
    hold.reset();
    socket = NoSocket;
}

} // namespace

std::shared_ptr<const void> HoldListener(int socket)
{
    if (TcpHold && *TcpHold == socket)
        return TcpHold;
    if (UdpHold && *UdpHold == socket)
        return UdpHold;
    return nullptr;
}

void ServiceStartup(platform::WindowHandle window)
{
    TServiceState& state = ServiceState();
    EventWindow = window;
    state.SocketsWereUp = SocketLibraryReady();
    if (!state.SocketsWereUp)
        StartSocketLibrary();
    state.LocalHostName = GetLocalHostName();
    if (SocketLibraryReady())
        StartService();
}

void StartService()
{
    TServiceState& state = ServiceState();
    if (!SocketLibraryReady() || state.Listening)
        return;
    SetRunning(true);
    config::LoadAuthoritySettings();
    state.Listening = false;

    OpenTcpListener(state.TcpListener, state.ListenAddress, state.ListenPort, state.ListenBacklog,
                    true);
    if (!IsListeningSocket(state.TcpListener))
        return;
    OpenUdpSocket(state.UdpListener, true, state.ListenAddress, state.ListenPort, true, false);
    if (!IsSocket(state.UdpListener)) {
        CloseSocket(state.TcpListener);
        return;
    }
    EnableDestinationInfo(state.UdpListener);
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
    TServiceState& state = ServiceState();
    ReleaseListener(state.TcpListener, TcpHold, SHUT_RDWR);
    // Workers that are still finishing send their replies through it.
    ReleaseListener(state.UdpListener, UdpHold, SHUT_RD);
}

void StopService(bool terminate)
{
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
    TServiceState& state = ServiceState();
    if (state.Listening)
        StopService(true);
    if (!state.SocketsWereUp)
        StopSocketLibrary();
}

void ReloadIfListening()
{
    if (ServiceState().Listening)
        config::LoadAuthoritySettings();
}

void HandleSocketEvent(std::uint32_t message, int socket, std::uint32_t event, std::uint32_t error)
{
    TServiceState& state = ServiceState();
    if (error != 0 || message != SocketEventMessage)
        return;
    const bool belowLimit = state.ActiveWorkers < state.WorkerLimit;
    if (event == platform::FdRead) {
        if (belowLimit) {
            TRDThread::Spawn(socket, true);
        } else {
            (void)TRDThread::ReceiveChunk(state.UdpListener);
            platform::SocketWasRead(state.UdpListener);
        }
    } else if (event == platform::FdAccept) {
        if (belowLimit) {
            TRDThread::Spawn(socket, false);
        } else {
            int connection = NoSocket;
            AcceptConnection(connection, state.TcpListener);
            platform::SocketWasAccepted(state.TcpListener);
            CloseSocket(connection);
        }
    }
}

bool IsListening()
{
    return ServiceState().Listening;
}

std::uint16_t ActiveWorkerCount()
{
    return ServiceState().ActiveWorkers;
}

} // namespace velmora::net
