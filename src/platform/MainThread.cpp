#include "platform/MainThread.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace velmora::platform {

namespace {

// The thread that runs the static initialisers, which is the process's first
// thread, until MarkMainThread names another.
std::atomic<std::thread::id> MainThreadId{std::this_thread::get_id()};

} // namespace

void MarkMainThread()
{
    MainThreadId.store(std::this_thread::get_id(), std::memory_order_release);
}

bool IsMainThread()
{
    return MainThreadId.load(std::memory_order_acquire) == std::this_thread::get_id();
}

void NotOnMainThread(const std::source_location& caller)
{
    std::fprintf(stderr, "%s:%u: %s belongs to the main thread but was called on another\n",
                 caller.file_name(), static_cast<unsigned>(caller.line()), caller.function_name());
    std::abort();
}

} // namespace velmora::platform
