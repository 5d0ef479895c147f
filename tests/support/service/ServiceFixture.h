// A running service on 127.0.0.1 for the tests of the service layer, and
// clients that keep handling the main thread's messages while they wait, as
// the server's own loop would: socket events reach service control only
// while the main thread handles its messages.
#pragma once

#include "platform/MessageLayer.h"
#include "support/config/TempIni.h"

#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <vector>

namespace velmora::test {

// Each case listens on 127.0.0.1 at a port that was free a moment before,
// with a hidden window that hands socket events to HandleSocketEvent as the
// shell's window does, and an empty temporary INI file that the case fills
// before ServiceStartup(window_). The end shuts the service down, waits for
// every worker and restores the worker limit.
class ServiceFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    std::uint16_t Port() const;
    // The listeners of the one listen address; -1 while not listening.
    static int TcpListener();
    static int UdpListener();

    // A socket the fixture closes at the end.
    int Keep(int socket);
    // A client connection to the service; -1 when it cannot connect.
    int Connection();

    platform::WindowHandle window_ = platform::NoWindow;
    std::unique_ptr<TempIni> ini_;

private:
    std::vector<int> clients_;
    std::uint16_t savedLimit_ = 0;
};

// Sends a datagram to 127.0.0.1:port.
void SendTo(int socket, const std::string& bytes, std::uint16_t port);

// Handles messages until a datagram arrives; nullopt after the limit.
std::optional<std::string> ReceiveDatagram(int socket, std::chrono::milliseconds limit,
                                           sockaddr_in* from = nullptr);

// A connection to 127.0.0.1:port; the kernel completes it without the
// server. -1 on failure.
int Connect(std::uint16_t port);

// Sends the message behind its length prefix.
void SendFramed(int socket, const std::string& message);

// Handles messages until one length-prefixed message has arrived; nullopt
// when the connection ends first or after the limit.
std::optional<std::string> ReceiveFramed(int socket, std::chrono::milliseconds limit);

// Handles messages until the server has closed the connection.
bool ClosedByServer(int socket, std::chrono::milliseconds limit);

} // namespace velmora::test
