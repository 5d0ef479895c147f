// Test helpers that drive the main thread's message layer: handle messages
// until a condition holds, for a while, or until none waits.
#pragma once

#include <chrono>
#include <functional>

namespace velmora::test {

// Handles the main thread's messages until `done` holds or `limit` has
// passed; true when `done` holds. Main thread.
bool PumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

// Keeps handling the main thread's messages for the whole period. Main
// thread.
void PumpFor(std::chrono::milliseconds period);

// Handles every message that is waiting now, and returns without waiting.
// Main thread.
void DrainMessages();

} // namespace velmora::test
