/*
 * Runs the service layer in the test process and talks to it as clients would. SetUp marks the
 * main thread, chooses a free port, registers a hidden window that unpacks socket events for
 * HandleSocketEvent, and installs an empty TempIni; each case then starts the service itself. The
 * client functions read without blocking inside PumpUntil, so socket events keep being handled
 * while they wait. TearDown closes kept clients, shuts the service down and waits for its threads
 * before removing the window and the INI file.
 */
#include "support/service/ServiceFixture.h"

#include "net/WorkerThread.h"
#include "platform/MainThread.h"
#include "service/ServiceControl.h"
#include "service/ServiceState.h"
#include "support/common/DnsTestClient.h"
#include "support/common/Sockets.h"
#include "support/platform/MessagePump.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora::test {

namespace {

constexpr std::string_view EventClass = "ServiceFixture";

} // namespace

void ServiceFixture::SetUp()
{
    platform::MarkMainThread();
    service::TServiceState& state = service::ServiceState();
    // Cases may change the worker limit; TearDown writes this value back.
    savedLimit_ = state.WorkerLimit;
    // The port was free when FreePort checked; the service binds it only at startup.
    state.ListenAddresses = {{"127.0.0.1", FreePort()}};
    ASSERT_NE(state.ListenAddresses.front().Port, 0);
    // The shell's window hands every socket event on in this form.
    platform::RegisterWindowClass(EventClass, [](platform::WindowHandle, std::uint32_t message,
                                                 std::uintptr_t first, std::intptr_t second) {
        if (message == service::SocketEventMessage) {
            // The second parameter carries two 16-bit values, low half first: 0x00050001 passes 1
            // and then 5.
            const auto value = static_cast<std::uint32_t>(second);
            service::HandleSocketEvent(message, static_cast<int>(first), value & 0xFFFF,
                                       value >> 16);
        }
        return std::intptr_t{0};
    });
    window_ = platform::CreateHiddenWindow(EventClass);
    ASSERT_NE(window_, platform::NoWindow);
    ini_ = std::make_unique<TempIni>();
}

void ServiceFixture::TearDown()
{
    for (const int client : clients_)
        ::close(client);
    service::ServiceShutdown();
    // The counts are checked between pumped messages, for up to the default five seconds; a
    // timeout is recorded as a failure, but teardown goes on.
    EXPECT_TRUE(PumpUntil([] {
        return net::TThread::LiveThreadObjects() == 0 && service::ActiveWorkerCount() == 0;
    }));
    service::ServiceState().WorkerLimit = savedLimit_;
    platform::DestroyWindow(window_);
    // Messages still queued for the window are handled before its class goes away.
    DrainMessages();
    platform::UnregisterWindowClass(EventClass);
    ini_.reset();
}

std::uint16_t ServiceFixture::Port() const
{
    return service::ServiceState().ListenAddresses.front().Port;
}

int ServiceFixture::TcpListener()
{
    const auto& listeners = service::ServiceState().Listeners;
    return listeners.empty() ? -1 : listeners.front().TcpListener;
}

int ServiceFixture::UdpListener()
{
    const auto& listeners = service::ServiceState().Listeners;
    return listeners.empty() ? -1 : listeners.front().UdpListener;
}

int ServiceFixture::Keep(int socket)
{
    // A failed -1 is not recorded, so TearDown closes only real descriptors.
    if (socket != -1)
        clients_.push_back(socket);
    return socket;
}

int ServiceFixture::Connection()
{
    return Keep(Connect(Port()));
}

void SendTo(int socket, const std::string& bytes, std::uint16_t port)
{
    const sockaddr_in address = Loopback(port);
    ::sendto(socket, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address),
             sizeof address);
}

std::optional<std::string> ReceiveDatagram(int socket, std::chrono::milliseconds limit,
                                           sockaddr_in* from)
{
    std::optional<std::string> datagram;
    PumpUntil(
        [&] {
            char buffer[2048];
            sockaddr_in sender{};
            socklen_t length = sizeof sender;
            const ssize_t count = ::recvfrom(socket, buffer, sizeof buffer, MSG_DONTWAIT,
                                             reinterpret_cast<sockaddr*>(&sender), &length);
            // recvfrom fails while nothing waits, and the pump goes on; the first datagram ends
            // the wait.
            if (count < 0)
                return false;
            datagram.emplace(buffer, static_cast<std::size_t>(count));
            if (from != nullptr)
                *from = sender;
            return true;
        },
        limit);
    return datagram;
}

int Connect(std::uint16_t port)
{
    // Blocking, unlike BindUdp's socket: connect returns once the kernel has completed the
    // handshake.
    const int handle = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = Loopback(port);
    if (::connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(handle);
        return -1;
    }
    return handle;
}

void SendFramed(int socket, const std::string& message)
{
    const std::string framed = test::WithLengthPrefix(message);
    ::send(socket, framed.data(), framed.size(), MSG_NOSIGNAL);
}

std::optional<std::string> ReceiveFramed(int socket, std::chrono::milliseconds limit)
{
    std::string stream;
    bool ended = false;
    // Complete once the two-byte big-endian length and that many bytes are in: 00 05 followed by
    // five bytes is 7 bytes in all.
    const auto complete = [&] {
        return stream.size() >= 2 &&
               stream.size() >=
                   2 + (static_cast<std::size_t>(static_cast<unsigned char>(stream[0]) << 8 |
                                                 static_cast<unsigned char>(stream[1])));
    };
    PumpUntil(
        [&] {
            char buffer[2048];
            const ssize_t count = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
            // A read of 0 is the peer's close; an error other than would-block also ends the wait.
            if (count > 0)
                stream.append(buffer, static_cast<std::size_t>(count));
            else if (count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                ended = true;
            return ended || complete();
        },
        limit);
    if (!complete())
        return std::nullopt;
    return stream.substr(2);
}

bool ClosedByServer(int socket, std::chrono::milliseconds limit)
{
    return PumpUntil(
        [&] {
            char buffer[64];
            const ssize_t count = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
            // Ends on an orderly close (0) or a hard error such as a reset; any data that arrives
            // is read and dropped.
            return count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        },
        limit);
}

} // namespace velmora::test
