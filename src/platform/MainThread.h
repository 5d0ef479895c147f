// Which thread is the main thread, and the check that main-thread functions
// make first.
//
// The main thread is the process's first thread (the one that runs the
// program's static initialisers and main), unless MarkMainThread names
// another. Asking never makes the caller the main thread.
#pragma once

#include <source_location>

namespace velmora::platform {

// Records the calling thread as the main thread. Main thread only (before
// other threads use the message layer).
void MarkMainThread();
// Whether the caller is the main thread. Any thread.
[[nodiscard]] bool IsMainThread();

// Stops the program, naming the caller, which is not on the main thread.
// Any thread.
[[noreturn]] void NotOnMainThread(const std::source_location& caller);

// Functions that belong to the main thread call this first. It is one load
// and one comparison, so every build checks, tests and releases alike: a
// call from the wrong thread stops the program at once instead of racing
// the main thread's state. Any thread.
inline void AssertMainThread(const std::source_location caller = std::source_location::current())
{
    if (!IsMainThread()) [[unlikely]]
        NotOnMainThread(caller);
}

} // namespace velmora::platform
