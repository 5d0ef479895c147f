/*
 * Pumps the main thread's messages in short waits until a condition, a deadline or an empty queue
 * ends the loop.
 */
#include "support/platform/MessagePump.h"

#include "platform/MessageLayer.h"

namespace velmora::test {

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // done is checked before the deadline, so a condition that already holds gives true even with
    // a zero limit.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        platform::WaitAndPump(std::chrono::milliseconds(5));
    }
    return true;
}

void PumpFor(std::chrono::milliseconds period)
{
    const auto deadline = std::chrono::steady_clock::now() + period;
    while (std::chrono::steady_clock::now() < deadline)
        platform::WaitAndPump(std::chrono::milliseconds(10));
}

void DrainMessages()
{
    while (platform::PumpOneMessage()) {
    }
}

} // namespace velmora::test
