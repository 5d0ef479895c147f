#include "support/common/Sockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora::test {

sockaddr_in Loopback(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

std::uint16_t LocalPort(int socket)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

std::uint16_t FreePort()
{
    // The kernel picks a TCP port and UDP then tries the same number; a clash costs one of fifty
    // attempts. Both sockets close after the attempt, so the port is only free, not held.
    for (int attempt = 0; attempt < 50; ++attempt) {
        // Close-on-exec: a server process started meanwhile inherits nothing.
        const OwnedSocket tcp(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const OwnedSocket udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        const sockaddr_in any = Loopback(0);
        if (tcp.Handle == -1 || udp.Handle == -1 ||
            ::bind(tcp.Handle, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0)
            continue;
        const std::uint16_t port = LocalPort(tcp.Handle);
        const sockaddr_in same = Loopback(port);
        if (port != 0 &&
            ::bind(udp.Handle, reinterpret_cast<const sockaddr*>(&same), sizeof same) == 0)
            return port;
    }
    throw std::runtime_error("no free port on 127.0.0.1");
}

int BindUdp(std::uint16_t port, std::string_view address)
{
    const int handle = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (handle == -1)
        return -1;
    sockaddr_in local = Loopback(port);
    // An address text that is not IPv4 fails the same way as a failed bind.
    if (::inet_pton(AF_INET, std::string(address).c_str(), &local.sin_addr) != 1 ||
        ::bind(handle, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        // Saved so that close cannot change the errno the caller reads.
        const int error = errno;
        ::close(handle);
        errno = error;
        return -1;
    }
    return handle;
}

int RemainingMs(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A passed deadline gives 0, so poll returns at once.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

OwnedSocket::~OwnedSocket()
{
    if (Handle != -1)
        ::close(Handle);
}

} // namespace velmora::test
