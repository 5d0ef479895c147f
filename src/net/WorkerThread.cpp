#include "net/WorkerThread.h"

#include "platform/MainThread.h"
#include "platform/Signal.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <vector>

namespace velmora::net {

// The end of one thread of a TThread: kept apart from the object, which may
// delete itself before its thread has ended.
struct TThread::Control
{
    std::mutex Mutex;
    std::condition_variable Ended;
    bool HasEnded = false;
    std::uint32_t ExitCode = 0;
};

namespace {

// Parked threads wait this long for new work before they end.
constexpr auto ParkedLifetime = std::chrono::seconds(30);
constexpr std::size_t MaxParkedThreads = 64;

// A pool of parked operating-system threads with small stacks. Each job runs
// alone on its thread from start to end; a thread parks only between jobs.
class ThreadPool
{
public:
    // Runs `job` on a parked thread, or on a new one. False when no thread
    // could be had.
    bool Run(std::function<void()> job)
    {
        Parked* parked = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (!parked_.empty()) {
                parked = parked_.back();
                parked_.pop_back();
            }
        }
        // Workers run on the processor of the thread that hands them their
        // job (the main thread): waking a thread there needs no interrupt to
        // another processor, which on virtual machines costs more than the
        // query itself. The main thread itself stays free to move.
        const int cpu = ::sched_getcpu();
        if (parked != nullptr) {
            if (cpu >= 0 && cpu != parked->Cpu) {
                cpu_set_t set;
                CPU_ZERO(&set);
                CPU_SET(cpu, &set);
                if (::pthread_setaffinity_np(parked->Thread, sizeof set, &set) == 0)
                    parked->Cpu = cpu;
            }
            // The release hands the job over: the parked thread reads it
            // only after its acquire.
            parked->Job = std::move(job);
            parked->Wake.Release();
            return true;
        }
        auto* start = new std::function<void()>(std::move(job));
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, WorkerStackSize);
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        if (cpu >= 0) {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(cpu, &set);
            pthread_attr_setaffinity_np(&attributes, sizeof set, &set);
        }
        pthread_t thread;
        const int result = pthread_create(&thread, &attributes, &ThreadPool::Main, start);
        pthread_attr_destroy(&attributes);
        if (result != 0) {
            delete start;
            return false;
        }
        return true;
    }

private:
    struct Parked
    {
        platform::TSignal Wake;
        std::function<void()> Job;
        pthread_t Thread = ::pthread_self();
        int Cpu = ::sched_getcpu();
    };

    static void* Main(void* argument)
    {
        // A woken worker does not preempt the thread that woke it (the main
        // thread): the main thread first finishes handling its events, then
        // the worker runs. That saves two switches per request; the worker
        // still gets its fair share of the processor.
        const sched_param priority{};
        ::pthread_setschedparam(::pthread_self(), SCHED_BATCH, &priority);
        std::function<void()> job = std::move(*static_cast<std::function<void()>*>(argument));
        delete static_cast<std::function<void()>*>(argument);
        Parked self;
        while (job) {
            job();
            job = nullptr;
            job = Instance().Park(self);
        }
        return nullptr;
    }

    // Waits for the next job; an empty one ends the thread.
    std::function<void()> Park(Parked& self)
    {
        {
            std::lock_guard lock(mutex_);
            if (parked_.size() >= MaxParkedThreads)
                return nullptr;
            parked_.push_back(&self);
        }
        if (self.Wake.AcquireFor(ParkedLifetime))
            return std::move(self.Job);
        {
            std::lock_guard lock(mutex_);
            const auto found = std::find(parked_.begin(), parked_.end(), &self);
            if (found != parked_.end()) {
                parked_.erase(found);
                return nullptr;
            }
        }
        // Taken from the list just now: its job is on the way.
        self.Wake.Acquire();
        return std::move(self.Job);
    }

public:
    static ThreadPool& Instance()
    {
        // Never destroyed: parked threads may still use it while the
        // process ends.
        static auto* pool = new ThreadPool;
        return *pool;
    }

private:
    std::mutex mutex_;
    std::vector<Parked*> parked_;
};

bool StartOnPool(std::function<void()> job)
{
    return ThreadPool::Instance().Run(std::move(job));
}

std::atomic<TThread::ThreadStarter> CurrentStarter{&StartOnPool};

// Waits of the main thread for a thread's end (AwaitExit): only while one
// runs does the end of a thread wake the main thread.
std::atomic<int> MainThreadAwaitsExit{0};

std::mutex WindowMutex;
int LiveObjects = 0;
std::atomic<platform::WindowHandle> CurrentSyncWindow{platform::NoWindow};
std::atomic<std::uint32_t> NextThreadHandle{1};
// The thread object whose body runs on this thread, if any.
thread_local const TThread* CurrentThreadObject = nullptr;

} // namespace

std::intptr_t ThreadWindowProc(platform::WindowHandle window, std::uint32_t message, std::uintptr_t,
                               std::intptr_t second)
{
    if (message == DropWindowMessage) {
        // Destroy the window that received this; a newer one stays.
        platform::DestroyWindow(window);
        platform::WindowHandle expected = window;
        CurrentSyncWindow.compare_exchange_strong(expected, platform::NoWindow);
        return 0;
    }
    if (message == RunCallMessage) {
        auto* thread = reinterpret_cast<TThread*>(second);
        thread->PendingCallError = nullptr;
        try {
            thread->PendingCall();
        } catch (...) {
            thread->PendingCallError = std::current_exception();
        }
        return 0;
    }
    return 0;
}

TThread::TThread(bool createSuspended) : StartSuspended(createSuspended)
{
    platform::AssertMainThread();
    std::lock_guard lock(WindowMutex);
    if (LiveObjects++ == 0) {
        platform::RegisterWindowClass(ThreadWindowClass, &ThreadWindowProc);
        CurrentSyncWindow = platform::CreateHiddenWindow(ThreadWindowClass);
    }
}

TThread::~TThread()
{
    // An object deleted by another thread waits for its thread to end; one
    // that deletes itself at the end of its own thread does not.
    if (control_ && CurrentThreadObject != this) {
        if (!HasFinished)
            RequestStop();
        AwaitExit();
    }
    control_.reset();
    ThreadHandle = 0;

    std::lock_guard lock(WindowMutex);
    if (--LiveObjects == 0)
        // Nobody waits for the window to go: the main thread need not wake.
        platform::PostMessageLater(CurrentSyncWindow, DropWindowMessage, 0, 0);
}

bool TThread::Start()
{
    platform::AssertMainThread();
    if (StartSuspended)
        return true;
    control_ = std::make_shared<Control>();
    ThreadHandle = NextThreadHandle++;
    ThreadIdent = ThreadHandle;
    bool started = false;
    try {
        started = CurrentStarter.load()([this, control = control_] { Entry(this, control); });
    } catch (const std::bad_alloc&) {
    }
    if (started)
        return true;
    // No thread: nothing runs the body, and deleting the object waits for
    // nothing.
    control_.reset();
    ThreadHandle = 0;
    ThreadIdent = 0;
    return false;
}

TThread::ThreadStarter TThread::SetThreadStarter(ThreadStarter starter)
{
    platform::AssertMainThread();
    return CurrentStarter.exchange(starter != nullptr ? starter : &StartOnPool);
}

void TThread::Entry(TThread* thread, std::shared_ptr<Control> control)
{
    CurrentThreadObject = thread;
    try {
        thread->Run();
    } catch (...) {
        // A body that raises ends its thread like one that returns.
    }
    const bool freeWhenDone = thread->FreeWhenDone;
    const std::uint32_t exitValue = thread->ExitValue;
    thread->HasFinished = true;
    try {
        thread->NotifyFinished();
    } catch (...) {
    }
    if (freeWhenDone)
        delete thread;
    CurrentThreadObject = nullptr;
    {
        std::lock_guard lock(control->Mutex);
        control->HasEnded = true;
        control->ExitCode = exitValue;
        control->Ended.notify_all();
    }
    // Seen either by the main thread's next look at HasEnded or here.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (MainThreadAwaitsExit.load(std::memory_order_relaxed) > 0)
        platform::WakeMainThread();
}

std::uint32_t TThread::AwaitExit()
{
    const std::shared_ptr<Control> control = control_;
    if (!control)
        return ExitValue;
    if (platform::IsMainThread()) {
        MainThreadAwaitsExit.fetch_add(1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        platform::WaitServingSentMessages([&] {
            std::lock_guard lock(control->Mutex);
            return control->HasEnded;
        });
        MainThreadAwaitsExit.fetch_sub(1, std::memory_order_relaxed);
    } else {
        std::unique_lock lock(control->Mutex);
        control->Ended.wait(lock, [&] { return control->HasEnded; });
    }
    std::lock_guard lock(control->Mutex);
    return control->ExitCode;
}

void TThread::CallOnMainThread(const std::function<void()>& method)
{
    PendingCallError = nullptr;
    PendingCall = method;
    if (platform::IsMainThread()) {
        ThreadWindowProc(CurrentSyncWindow, RunCallMessage, 0,
                         reinterpret_cast<std::intptr_t>(this));
    } else {
        platform::SendMessage(CurrentSyncWindow, RunCallMessage, 0,
                              reinterpret_cast<std::intptr_t>(this));
    }
    PendingCall = nullptr;
    if (PendingCallError) {
        std::exception_ptr error = PendingCallError;
        PendingCallError = nullptr;
        std::rethrow_exception(error);
    }
}

void TThread::NotifyFinished()
{
    if (OnFinished)
        CallOnMainThread([this] { OnFinished(this); });
}

int TThread::LiveThreadObjects()
{
    std::lock_guard lock(WindowMutex);
    return LiveObjects;
}

platform::WindowHandle TThread::SyncWindow()
{
    return CurrentSyncWindow;
}

} // namespace velmora::net
