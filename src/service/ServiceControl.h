// Layer: service, above the query engine (uses query and everything below
// it; the shell uses it).
//
// Service control owns the listening state: it opens a TCP listener and a UDP
// socket on each listen address and port, turns each reported socket event into
// a resolver worker while fewer than WorkerLimit workers are active, and closes
// the listeners on pause and exit. Everything in service control runs on the
// main thread.
#pragma once

#include "platform/MessageLayer.h"

#include <cstdint>
#include <memory>

namespace velmora::service {

// Socket events of every listener arrive as this message.
constexpr std::uint32_t SocketEventMessage = 1385;

// The share of a listener's descriptor that keeps it open; empty when
// `socket` is not an open listener. Main thread only.
[[nodiscard]] std::shared_ptr<const void> HoldListener(int socket);

// Notes the window for socket events, starts the socket library if needed,
// notes the host name and starts the service. Main thread only.
void ServiceStartup(platform::WindowHandle window);
// Opens the listeners of every listen address and reloads the settings,
// unless listening already. When one address cannot be opened, none is
// served and BindFailure names it; IPv6 addresses on a machine without IPv6
// are left out (Ipv6Missing) while another address is served. Main thread
// only.
void StartService();
// Closes every listener; with terminate, stops the workers and waits until
// they have counted out. Main thread only.
void StopService(bool terminate);
// Stops with terminate and releases the socket library if this started it.
// Main thread only.
void ServiceShutdown();
// Reloads the authority settings while listening. Main thread only.
void ReloadIfListening();
// Starts a worker for a socket event of a listener, or drops the request.
// Main thread only.
void HandleSocketEvent(std::uint32_t message, int socket, std::uint32_t event, std::uint32_t error);
// Closes the TCP listener, then the UDP listener, of each pair. Main thread
// only.
void CloseListeners();
// Main thread only.
[[nodiscard]] bool IsListening();
// The workers counted in and not yet out. Any thread.
[[nodiscard]] std::uint16_t ActiveWorkerCount();

} // namespace velmora::service
