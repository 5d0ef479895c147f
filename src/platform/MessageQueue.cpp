/*
 * Keeps one process-wide queue of callables and the main thread's id, both guarded by one mutex.
 * Other threads add work with PostToMainThread, or with SendToMainThread, which blocks until the
 * main thread has run it; the main thread takes items one at a time with PumpOneMessage.
 */
#include "platform/MessageQueue.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace velmora::platform {

namespace {

std::mutex QueueMutex;
std::deque<std::function<void()>> Queue;
std::thread::id MainThreadId;
bool MainThreadKnown = false;

} // namespace

void MarkMainThread()
{
    std::lock_guard lock(QueueMutex);
    MainThreadId = std::this_thread::get_id();
    MainThreadKnown = true;
}

bool IsMainThread()
{
    std::lock_guard lock(QueueMutex);
    if (!MainThreadKnown) {
        MainThreadId = std::this_thread::get_id();
        MainThreadKnown = true;
    }
    return MainThreadId == std::this_thread::get_id();
}

void PostToMainThread(std::function<void()> work)
{
    std::lock_guard lock(QueueMutex);
    Queue.push_back(std::move(work));
}

void SendToMainThread(const std::function<void()>& work)
{
    if (IsMainThread()) {
        work();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    std::exception_ptr error;
    // The lambda captures these locals by reference; they outlive it because the caller waits
    // below until done is set, and done is set under doneMutex so the wakeup cannot be missed.
    PostToMainThread([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(doneMutex);
        done = true;
        doneSignal.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
    if (error)
        std::rethrow_exception(error);
}

bool PumpOneMessage()
{
    std::function<void()> work;
    {
        std::lock_guard lock(QueueMutex);
        // A default-constructed thread id equals no thread's id, so nothing is pumped before a
        // main thread is recorded.
        if (Queue.empty() || MainThreadId != std::this_thread::get_id())
            return false;
        work = std::move(Queue.front());
        Queue.pop_front();
    }
    // Runs outside QueueMutex so the work may post further items without deadlocking on the
    // non-recursive mutex.
    work();
    return true;
}

} // namespace velmora::platform
