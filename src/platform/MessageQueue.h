// The main thread's message queue: other threads hand the main thread work to
// run, either without waiting (post) or blocking until it has run (send). The
// main thread runs queued work whenever it looks at its queue.
#pragma once

#include <functional>

namespace velmora::platform {

// Records the calling thread as the main thread. Called once at start-up;
// until then the first thread that asks is taken as the main thread.
void MarkMainThread();

// True on the main thread.
[[nodiscard]] bool IsMainThread();

// Queues `work` for the main thread and returns at once. Any thread.
void PostToMainThread(std::function<void()> work);

// Runs `work` on the main thread and returns when it has run: directly on the
// main thread, else queued and waited for. Exceptions `work` raises are raised
// again in the caller. Any thread.
void SendToMainThread(const std::function<void()>& work);

// Runs at most one queued item and returns at once; never sleeps. Returns
// whether it ran one. On other threads than the main thread it does nothing.
bool PumpOneMessage();

} // namespace velmora::platform
