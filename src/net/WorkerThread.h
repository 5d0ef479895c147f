// Layer: net, the network base below the query engine (uses platform only).
//
// The worker thread base: a TThread object owns one thread of execution that
// runs its Run; it may delete itself when Run is over, and while it runs it
// can have a function executed on the main thread and wait for it
// (CallOnMainThread). Forwarded calls go through SyncWindow, a hidden window
// of class "TThreadWindow" that exists while any thread object exists.
//
// Threads come from a small pool of parked operating-system threads, because
// starting one costs more than serving a query: each TThread still runs on a
// thread of its own for its whole life.
#pragma once

#include "platform/MessageLayer.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

namespace velmora::net {

// Messages of SyncWindow.
constexpr std::uint32_t RunCallMessage = 36863;
constexpr std::uint32_t DropWindowMessage = 36862;
inline constexpr std::string_view ThreadWindowClass = "TThreadWindow";

// Stack of each worker thread: the engine needs little, and a thousand
// workers must not reserve gigabytes.
constexpr std::size_t WorkerStackSize = 256 * 1024;

class TThread
{
public:
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Unless finished or created suspended: asks the thread to stop and waits
    // for it. Then counts the object out (the last one lets SyncWindow go).
    // Any thread: the object's own thread when it deletes itself.
    virtual ~TThread();

    // Sets StopRequested; the thread ends only when its Run returns. Any
    // thread.
    void RequestStop() { StopRequested = true; }

    // Waits until the thread has ended and returns its exit code. On the main
    // thread, calls forwarded by threads are served meanwhile. Any thread but
    // the object's own.
    std::uint32_t AwaitExit();

    // Runs `method` on the main thread and returns when it has run; what it
    // raises is raised again here. From the main thread it runs directly.
    // Any thread.
    void CallOnMainThread(const std::function<void()>& method);

    // Identifies the thread while the object holds it; 0 when none.
    std::uint32_t ThreadHandle = 0;
    std::uint32_t ThreadIdent = 0;
    std::atomic<bool> StopRequested{false};
    bool StartSuspended = false;
    bool FreeWhenDone = false;
    std::atomic<bool> HasFinished{false};
    std::uint32_t ExitValue = 0;
    std::function<void(TThread*)> OnFinished;

    // Number of existing thread objects, and the window that runs forwarded
    // calls (NoWindow while none exists, or until the main thread made it).
    // Any thread.
    [[nodiscard]] static int LiveThreadObjects();
    [[nodiscard]] static platform::WindowHandle SyncWindow();

    // The function that hands a job to a thread of its own; false when no
    // thread could be had. Tests put in one that fails, to see what happens
    // when the system gives no more threads. Returns the one it replaces;
    // nullptr puts the usual one back. Main thread only.
    using ThreadStarter = bool (*)(std::function<void()> job);
    static ThreadStarter SetThreadStarter(ThreadStarter starter);

protected:
    // Counts the object in; makes SyncWindow for the first one. Main thread
    // only.
    explicit TThread(bool createSuspended);

    // Starts the thread: derived classes call it at the end of their own
    // construction, so the thread finds every field set. Does nothing for an
    // object created suspended. False when no thread could be had (a thread
    // or memory limit): the object then never runs, and whoever made it
    // deletes it. Main thread only.
    [[nodiscard]] bool Start();

    // Called on the object's own thread after Run; runs OnFinished, when set,
    // on the main thread through CallOnMainThread.
    virtual void NotifyFinished();
    // The body; called only on the object's own thread.
    virtual void Run() = 0;

private:
    struct Control;
    static void Entry(TThread* thread, std::shared_ptr<Control> control);

    std::function<void()> PendingCall;
    std::exception_ptr PendingCallError;
    std::shared_ptr<Control> control_;

    friend std::intptr_t ThreadWindowProc(platform::WindowHandle, std::uint32_t, std::uintptr_t,
                                          std::intptr_t);
};

} // namespace velmora::net
