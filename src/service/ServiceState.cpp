/*
 * Holds the state shared by service control, the workers and the shell, plus the eventfd that
 * wakes workers when the service stops. ServiceState and StopDescriptor each create their object
 * once, on first call. SetRunning stores the flag, then raises or drains that descriptor.
 */
#include "service/ServiceState.h"

#include "platform/MainThread.h"
#include "platform/MessageLayer.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace velmora::service {

std::string ListenAddressText(const TListenAddress& where)
{
    const std::string port = ":" + std::to_string(where.Port);
    if (where.Address.find(':') != std::string::npos)
        return "[" + where.Address + "]" + port;
    return where.Address + port;
}

TServiceState& ServiceState()
{
    static TServiceState state;
    return state;
}

int StopDescriptor()
{
    static const int descriptor = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return descriptor;
}

void SetRunning(bool running)
{
    platform::AssertMainThread();
    ServiceState().Running.store(running, std::memory_order_release);
    std::uint64_t value = 1;
    if (running) {
        // Drain: the descriptor stays quiet while the service runs.
        [[maybe_unused]] const ssize_t ignored = ::read(StopDescriptor(), &value, sizeof value);
    } else {
        // The write adds 1 to the counter, which keeps the descriptor readable until
        // SetRunning(true) reads the counter back to zero.
        [[maybe_unused]] const ssize_t ignored = ::write(StopDescriptor(), &value, sizeof value);
    }
}

} // namespace velmora::service
