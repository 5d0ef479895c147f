// The resolver worker: one thread per request, from intake to reply.
#include "service/ResolverWorker.h"

#include "codec/DnsMessage.h"
#include "net/SocketLayer.h"
#include "platform/MainThread.h"
#include "query/AnswerBuilder.h"
#include "query/RequestPipeline.h"
#include "service/ServiceControl.h"
#include "service/ServiceState.h"

#include <chrono>
#include <new>

namespace velmora::service {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t TcpReceiveStep = 512;
constexpr std::size_t DropChunk = 1024;
constexpr std::size_t MaxTcpMessage = 0xFFFF;

bool Running()
{
    return ServiceState().Running.load(std::memory_order_acquire);
}

// Milliseconds left until `deadline`, at least 0.
int MillisecondsUntil(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The counts change on the main thread only. A worker is counted in as the
// main thread hands it its request, so that the worker limit holds exactly:
// an event handled meanwhile sees every worker already started.
void CountWorkerIn()
{
    TServiceState& state = ServiceState();
    state.ActiveWorkers.store(static_cast<std::uint16_t>(state.ActiveWorkers.load() + 1));
    state.RequestCount.store(state.RequestCount.load() + 1);
}

// Takes back the count-in of a worker that could not start.
void UncountWorker()
{
    TServiceState& state = ServiceState();
    state.ActiveWorkers.store(static_cast<std::uint16_t>(state.ActiveWorkers.load() - 1));
    state.RequestCount.store(state.RequestCount.load() - 1);
}

// Posted to the main thread by the worker as its last step. The worker does
// not wait for it, nor wakes the main thread for it: the main thread counts
// the worker out before it handles the next socket event, and a stop waits
// for the count in steps that handle every waiting message.
void CountWorkerOut()
{
    TServiceState& state = ServiceState();
    state.ActiveWorkers.store(static_cast<std::uint16_t>(state.ActiveWorkers.load() - 1));
}

} // namespace

bool TRDThread::Spawn(int listenSocket, bool servesUdp)
{
    platform::AssertMainThread();
    TRDThread* worker = nullptr;
    bool counted = false;
    try {
        // A listener closed since its event was queued is not handed on: its
        // descriptor number may already belong to another socket.
        std::shared_ptr<const void> hold = HoldListener(listenSocket);
        worker = new TRDThread(hold ? listenSocket : net::NoSocket, servesUdp);
        worker->ListenHold = std::move(hold);
        CountWorkerIn();
        counted = true;
        // From here on the worker deletes itself.
        if (worker->Start())
            return true;
    } catch (const std::bad_alloc&) {
    }
    if (counted)
        UncountWorker();
    delete worker;
    return false;
}

TRDThread::TRDThread(int listenSocket, bool servesUdp)
    : net::TThread(false), ServesUdp(servesUdp), ListenSocket(listenSocket)
{
    FreeWhenDone = true;
}

TRDThread::~TRDThread()
{
    net::CloseSocket(PeerSocket);
    net::CloseSocket(Context.ProxySocket);
}

std::string TRDThread::ReceiveChunk(int socket)
{
    std::string chunk(DropChunk, '\0');
    std::size_t count = chunk.size();
    net::ReceiveData(socket, chunk.data(), count);
    chunk.resize(count);
    return chunk;
}

void TRDThread::Run()
{
    PeerSocket = net::NoSocket;
    Context.ProxySocket = net::NoSocket;
    Context.ServesUdp = ServesUdp;
    // The engine's inputs for this request: one INI snapshot, the settings,
    // the count that rotates address lists, and the service's state.
    query::UseCurrentConfiguration(Context);
    Context.RequestCount = ServiceState().RequestCount.load();
    Context.LocalHostName = ServiceState().LocalHostName;
    Context.Running = &ServiceState().Running;
    if (ServesUdp)
        ServeDatagram();
    else
        ServeConnection();
    platform::PostCallLater(&CountWorkerOut);
}

void TRDThread::ServeDatagram()
{
    std::string& message = Context.Message;
    message.resize(query::MaxUdpMessage);
    std::size_t count = message.size();
    net::TDatagramOrigin origin;
    net::ReceiveDatagramWithOrigin(ListenSocket, message.data(), count, Context.ClientPort,
                                   Context.ClientAddress, origin);
    platform::SocketWasRead(ListenSocket);
    message.resize(count);

    query::PrepareReply(Context);
    if (Context.QType == 0 || !Running())
        return;
    query::BuildAnswer(Context);
    if (message.empty())
        return;
    // The reply leaves through the listening socket, from the address the
    // query came to: a second socket bound to the same port would take
    // incoming queries away from the listener while it exists.
    count = message.size();
    net::SendDatagramFrom(ListenSocket, message.data(), count, Context.ClientPort,
                          Context.ClientAddress, origin);
}

void TRDThread::ServeConnection()
{
    net::AcceptConnection(PeerSocket, ListenSocket);
    platform::SocketWasAccepted(ListenSocket);
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(TcpIdleLimitMilliseconds);

    // Read one message behind its two-byte length. While the wanted length is
    // 2 the prefix has not been taken; a prefix of 2 therefore stands for 0.
    std::string& message = Context.Message;
    message.clear();
    std::uint16_t wanted = 2;
    char area[TcpReceiveStep];
    bool timedOut = false;
    while (message.size() < wanted && Running()) {
        const net::TConnectionState state = net::PeekConnection(PeerSocket);
        if (state == net::TConnectionState::Closed)
            break;
        if (state == net::TConnectionState::Idle) {
            const int left = MillisecondsUntil(deadline);
            if (left == 0) {
                timedOut = true;
                break;
            }
            // Sleeps until data comes, the service stops, or time is up.
            if (!net::WaitSocketOrWake(PeerSocket, true, StopDescriptor(), left))
                continue;
        }
        std::size_t count = sizeof area;
        net::ReceiveData(PeerSocket, area, count);
        message.append(area, count);
        if (message.size() >= 2 && wanted == 2) {
            wanted = codec::ReadU16(message, 0);
            if (wanted == 2)
                wanted = 0;
            message.erase(0, 2);
        }
    }

    if (!timedOut && Running() && net::ConnectionAlive(PeerSocket)) {
        query::PrepareReply(Context);
        if (Context.QType != 0) {
            query::BuildAnswer(Context);
            const std::size_t n = message.size();
            // A reply that does not fit the length prefix is not sent.
            if (n > 0 && n <= MaxTcpMessage) {
                std::string framed;
                framed.reserve(n + 2);
                framed.push_back(static_cast<char>(n >> 8));
                framed.push_back(static_cast<char>(n & 0xFF));
                framed += message;
                SendStream(std::move(framed));
            }
        }
    }
    net::CloseSocket(PeerSocket);
}

void TRDThread::SendStream(std::string data)
{
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(TcpIdleLimitMilliseconds);
    std::size_t sent = 0;
    // A fresh connection takes a reply of this size at once: the first send
    // goes out without waiting, later ones wait until the socket takes more.
    bool mayWrite = true;
    while (sent < data.size() && Running() && net::ConnectionAlive(PeerSocket)) {
        if (!mayWrite) {
            const int left = MillisecondsUntil(deadline);
            if (left == 0)
                return; // the client does not take its reply: give up
            if (!net::WaitSocketOrWake(PeerSocket, false, StopDescriptor(), left))
                continue;
            if (!Running())
                return;
        }
        std::size_t count = data.size() - sent;
        net::SendData(PeerSocket, data.data() + sent, count);
        sent += count;
        mayWrite = false;
    }
}

} // namespace velmora::service
