// Sockets on 127.0.0.1 for tests of every kind: addresses, ports, a socket
// owner. Plain POSIX calls, so that what tests set up does not depend on the
// socket layer under test.
#pragma once

#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <string_view>

namespace velmora::test {

// 127.0.0.1 with the port.
sockaddr_in Loopback(std::uint16_t port);

// The port a socket is bound to; 0 when it cannot be told.
std::uint16_t LocalPort(int socket);

// A port on 127.0.0.1 that both UDP and TCP could bind a moment ago. Throws
// std::runtime_error when none is found.
std::uint16_t FreePort();

// A non-blocking UDP socket bound to address:port (port 0: any free one);
// -1 with errno kept when it cannot be made or bound.
int BindUdp(std::uint16_t port = 0, std::string_view address = "127.0.0.1");

// Milliseconds left until `deadline`, at least 0 (for poll).
int RemainingMs(std::chrono::steady_clock::time_point deadline);

// Owns a descriptor made by a test and closes it at the end, unless the code
// under test has already set it back to -1.
struct OwnedSocket
{
    int Handle = -1;
    OwnedSocket() = default;
    explicit OwnedSocket(int handle) : Handle(handle) {}
    OwnedSocket(const OwnedSocket&) = delete;
    OwnedSocket& operator=(const OwnedSocket&) = delete;
    ~OwnedSocket();
};

} // namespace velmora::test
