// The worker thread base: where Run runs, self-deletion and exit codes,
// forwarded calls and their exceptions, deleting running and suspended
// objects, the waits that serve forwarded calls, and the life of SyncWindow.
//
// The test program's main thread is the message layer's main thread; it
// serves the forwarded calls whenever a test pumps or waits.
#include "net/WorkerThread.h"

#include "platform/MainThread.h"
#include "platform/MessageLayer.h"
#include "support/platform/MessagePump.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velmora::net {
namespace {

using velmora::test::DrainMessages;
using velmora::test::PumpUntil;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Waits without handling any message.
bool SpinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 3000ms)
{
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// What a test thread does and what the test sees of it. Owned by the test
// and outliving the thread object, so that a body still running while its
// object is being deleted reads nothing of the object's own fields.
struct Probe
{
    std::function<void(TThread&)> Body;
    std::atomic<bool> RunStarted{false};
    std::atomic<bool> RunReturned{false};
    std::atomic<bool> RunOnMainThread{true};
    std::atomic<bool> Destroyed{false};
    std::thread::id RunThread;     // written before RunStarted
    std::thread::id DestroyThread; // written before Destroyed
};

struct Options
{
    bool Suspended = false;
    bool FreeWhenDone = false;
    std::function<void(TThread*)> OnFinished;
};

Options Suspended()
{
    Options options;
    options.Suspended = true;
    return options;
}

Options SelfDeleting()
{
    Options options;
    options.FreeWhenDone = true;
    return options;
}

class TestThread final : public TThread
{
public:
    // Sets every field before the thread is started.
    explicit TestThread(Probe& probe, const Options& options = {})
        : TThread(options.Suspended), probe_(&probe)
    {
        FreeWhenDone = options.FreeWhenDone;
        OnFinished = options.OnFinished;
        Started = Start();
    }

    bool Started = false;

    ~TestThread() override
    {
        probe_->DestroyThread = std::this_thread::get_id();
        probe_->Destroyed = true;
    }

protected:
    void Run() override
    {
        Probe& probe = *probe_;
        probe.RunThread = std::this_thread::get_id();
        probe.RunOnMainThread = platform::IsMainThread();
        probe.RunStarted = true;
        if (probe.Body)
            probe.Body(*this);
        probe.RunReturned = true;
    }

private:
    Probe* probe_;
};

class WorkerThreadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        platform::MarkMainThread();
        ASSERT_EQ(TThread::LiveThreadObjects(), 0);
        ASSERT_TRUE(PumpUntil([] { return TThread::SyncWindow() == platform::NoWindow; }));
    }

    void TearDown() override
    {
        EXPECT_TRUE(PumpUntil([] {
            return TThread::LiveThreadObjects() == 0 && TThread::SyncWindow() == platform::NoWindow;
        }));
    }
};

// ---------------------------------------------------------------------------
// Running and ending

TEST_F(WorkerThreadTest, RunRunsOnAnotherThread)
{
    Probe probe;
    auto thread = std::make_unique<TestThread>(probe);
    EXPECT_NE(thread->ThreadHandle, 0u);
    EXPECT_EQ(thread->AwaitExit(), 0u);
    EXPECT_TRUE(probe.RunReturned);
    EXPECT_FALSE(probe.RunOnMainThread);
    EXPECT_NE(probe.RunThread, std::this_thread::get_id());
    EXPECT_TRUE(thread->HasFinished);
    EXPECT_FALSE(thread->StopRequested);
}

// No thread to be had, as under a thread or memory limit: Start says so,
// nothing runs, and deleting the object waits for no thread.
TEST_F(WorkerThreadTest, ObjectWithoutThreadRunsNothingAndIsDeletedAtOnce)
{
    const TThread::ThreadStarter previous =
        TThread::SetThreadStarter([](std::function<void()>) { return false; });
    Probe probe;
    auto thread = std::make_unique<TestThread>(probe, SelfDeleting());
    TThread::SetThreadStarter(previous);

    EXPECT_FALSE(thread->Started);
    EXPECT_EQ(thread->ThreadHandle, 0u);
    EXPECT_EQ(TThread::LiveThreadObjects(), 1);
    thread.reset();
    EXPECT_TRUE(probe.Destroyed);
    EXPECT_FALSE(probe.RunStarted);

    // Threads are had again once the system gives them.
    Probe next;
    auto another = std::make_unique<TestThread>(next);
    EXPECT_TRUE(another->Started);
    EXPECT_EQ(another->AwaitExit(), 0u);
    EXPECT_TRUE(next.RunReturned);
}

TEST_F(WorkerThreadTest, ExitCodeIsExitValueAsRunLeftIt)
{
    Probe probe;
    probe.Body = [](TThread& self) { self.ExitValue = 42; };
    std::atomic<bool> finishedOnMainThread{false};
    TThread* reported = nullptr;
    Options options;
    // Runs after the exit code was taken: its change does not count.
    options.OnFinished = [&](TThread* self) {
        reported = self;
        finishedOnMainThread = platform::IsMainThread();
        self->ExitValue = 99;
    };
    auto thread = std::make_unique<TestThread>(probe, options);

    EXPECT_EQ(thread->AwaitExit(), 42u);
    EXPECT_EQ(reported, thread.get());
    EXPECT_TRUE(finishedOnMainThread);
    EXPECT_EQ(thread->ExitValue, 99u);
    // Asked again, and from another thread: the same code.
    EXPECT_EQ(thread->AwaitExit(), 42u);
    EXPECT_EQ(std::async(std::launch::async, [&] { return thread->AwaitExit(); }).get(), 42u);
}

TEST_F(WorkerThreadTest, SelfDeletingObjectIsDeletedOnItsThreadAfterNotifyFinished)
{
    Probe probe;
    std::atomic<bool> finishedOnMainThread{false};
    std::atomic<bool> aliveInOnFinished{false};
    std::uintptr_t reported = 0;
    Options options = SelfDeleting();
    options.OnFinished = [&](TThread* self) {
        reported = reinterpret_cast<std::uintptr_t>(self);
        finishedOnMainThread = platform::IsMainThread();
        aliveInOnFinished = !probe.Destroyed;
    };
    const auto address =
        reinterpret_cast<std::uintptr_t>(static_cast<TThread*>(new TestThread(probe, options)));

    ASSERT_TRUE(PumpUntil([&] { return probe.Destroyed.load(); }));
    EXPECT_EQ(reported, address);
    EXPECT_TRUE(finishedOnMainThread);
    EXPECT_TRUE(aliveInOnFinished);
    EXPECT_EQ(probe.DestroyThread, probe.RunThread);
    EXPECT_NE(probe.DestroyThread, std::this_thread::get_id());
    EXPECT_TRUE(PumpUntil([] { return TThread::LiveThreadObjects() == 0; }));
}

// ---------------------------------------------------------------------------
// Forwarded calls

// Remembers where it was made, so that the caller can tell whether it got
// this very object or a copy.
class MarkedError : public std::runtime_error
{
public:
    explicit MarkedError(std::atomic<const void*>& origin) : std::runtime_error("forwarded failure")
    {
        origin = this;
    }
};

TEST_F(WorkerThreadTest, ExceptionOfForwardedCallReachesCallerAsSameObject)
{
    std::atomic<const void*> origin{nullptr};
    bool caught = false;
    bool sameObject = false;
    bool caughtOnMainThread = true;
    std::string caughtText;
    bool raisedOnMainThread = false;
    bool laterCallRan = false;

    Probe probe;
    probe.Body = [&](TThread& self) {
        try {
            self.CallOnMainThread([&] {
                raisedOnMainThread = platform::IsMainThread();
                throw MarkedError(origin);
            });
        } catch (const MarkedError& error) {
            caught = true;
            sameObject = &error == origin.load();
            caughtText = error.what();
            caughtOnMainThread = platform::IsMainThread();
        }
        self.CallOnMainThread([&] { laterCallRan = true; });
    };
    auto thread = std::make_unique<TestThread>(probe);

    // The main thread is not disturbed by the exception.
    EXPECT_NO_THROW(thread->AwaitExit());
    EXPECT_TRUE(raisedOnMainThread);
    EXPECT_TRUE(caught);
    EXPECT_TRUE(sameObject);
    EXPECT_EQ(caughtText, "forwarded failure");
    EXPECT_FALSE(caughtOnMainThread);
    EXPECT_TRUE(laterCallRan);
}

TEST_F(WorkerThreadTest, ForwardedCallFromMainThreadRunsDirectly)
{
    Probe probe;
    TestThread thread(probe, Suspended());
    bool ran = false;
    thread.CallOnMainThread([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_THROW(thread.CallOnMainThread([] { throw std::logic_error("direct"); }),
                 std::logic_error);
}

TEST_F(WorkerThreadTest, AwaitExitOnMainThreadServesForwardedCalls)
{
    Probe probe;
    std::atomic<bool> inCall{false};
    bool forwardedOnMainThread = false;
    probe.Body = [&](TThread& self) {
        inCall = true;
        self.CallOnMainThread([&] { forwardedOnMainThread = platform::IsMainThread(); });
        self.ExitValue = 5;
    };
    auto thread = std::make_unique<TestThread>(probe);
    // The thread blocks in its forwarded call: only the wait can serve it.
    ASSERT_TRUE(SpinUntil([&] { return inCall.load(); }));
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(probe.RunReturned);

    EXPECT_EQ(thread->AwaitExit(), 5u);
    EXPECT_TRUE(forwardedOnMainThread);
}

// ---------------------------------------------------------------------------
// Deleting thread objects

TEST_F(WorkerThreadTest, DeletingRunningObjectStopsItAndWaitsForRun)
{
    struct Deleter
    {
        const char* Name;
        bool OnMainThread;
    };
    for (const Deleter deleter : {Deleter{"MainThread", true}, Deleter{"OtherThread", false}}) {
        SCOPED_TRACE(deleter.Name);
        Probe probe;
        bool forwardedOnMainThread = false;
        // Runs until asked to stop, then still needs the main thread once.
        probe.Body = [&](TThread& self) {
            while (!self.StopRequested)
                std::this_thread::sleep_for(1ms);
            std::this_thread::sleep_for(50ms);
            self.CallOnMainThread([&] { forwardedOnMainThread = platform::IsMainThread(); });
        };
        auto* thread = new TestThread(probe);
        ASSERT_TRUE(SpinUntil([&] { return probe.RunStarted.load(); }));

        if (deleter.OnMainThread) {
            delete thread;
        } else {
            auto deleted = std::async(std::launch::async, [thread] { delete thread; });
            ASSERT_TRUE(
                PumpUntil([&] { return deleted.wait_for(0s) == std::future_status::ready; }));
        }
        EXPECT_TRUE(probe.RunReturned);
        EXPECT_TRUE(probe.Destroyed);
        EXPECT_TRUE(forwardedOnMainThread);
        EXPECT_EQ(TThread::LiveThreadObjects(), 0);
        // Should the delete not have waited, let the body end before its
        // probe goes.
        SpinUntil([&] { return probe.RunReturned.load(); });
    }
}

TEST_F(WorkerThreadTest, DeletingSuspendedObjectDoesNotWait)
{
    Probe probe;
    auto* thread = new TestThread(probe, Suspended());
    EXPECT_TRUE(thread->StartSuspended);
    EXPECT_EQ(TThread::LiveThreadObjects(), 1);

    const auto start = Clock::now();
    delete thread;
    EXPECT_LT(Clock::now() - start, 500ms);
    EXPECT_TRUE(probe.Destroyed);
    EXPECT_FALSE(probe.RunStarted);
    EXPECT_EQ(TThread::LiveThreadObjects(), 0);
}

TEST_F(WorkerThreadTest, LiveThreadObjectsCountsEveryObject)
{
    Probe first;
    Probe second;
    Probe third;
    auto* a = new TestThread(first, Suspended());
    EXPECT_EQ(TThread::LiveThreadObjects(), 1);
    auto* b = new TestThread(second, Suspended());
    EXPECT_EQ(TThread::LiveThreadObjects(), 2);

    // A self-deleting object counts itself out on its own thread.
    std::atomic<bool> go{false};
    third.Body = [&](TThread&) {
        while (!go)
            std::this_thread::sleep_for(1ms);
    };
    new TestThread(third, SelfDeleting());
    EXPECT_EQ(TThread::LiveThreadObjects(), 3);
    go = true;
    EXPECT_TRUE(PumpUntil([] { return TThread::LiveThreadObjects() == 2; }));

    delete a;
    EXPECT_EQ(TThread::LiveThreadObjects(), 1);
    delete b;
    EXPECT_EQ(TThread::LiveThreadObjects(), 0);
}

// ---------------------------------------------------------------------------
// SyncWindow

TEST_F(WorkerThreadTest, SyncWindowGoesOnceMainThreadHandlesDropAfterLastObject)
{
    EXPECT_EQ(TThread::SyncWindow(), platform::NoWindow);
    Probe first;
    Probe second;
    auto* a = new TestThread(first, Suspended());
    const platform::WindowHandle window = TThread::SyncWindow();
    ASSERT_NE(window, platform::NoWindow);
    EXPECT_TRUE(platform::IsWindow(window));
    EXPECT_TRUE(platform::IsWindowClassRegistered(ThreadWindowClass));

    auto* b = new TestThread(second, Suspended());
    EXPECT_EQ(TThread::SyncWindow(), window);
    delete a;
    DrainMessages();
    EXPECT_EQ(TThread::SyncWindow(), window);
    EXPECT_TRUE(platform::IsWindow(window));

    delete b;
    // Not yet: the main thread has not handled the drop message.
    EXPECT_TRUE(platform::IsWindow(window));
    EXPECT_EQ(TThread::SyncWindow(), window);
    DrainMessages();
    EXPECT_FALSE(platform::IsWindow(window));
    EXPECT_EQ(TThread::SyncWindow(), platform::NoWindow);
}

TEST_F(WorkerThreadTest, ObjectMadeBeforeDropIsHandledKeepsWorkingSyncWindow)
{
    Probe first;
    delete new TestThread(first, Suspended());
    const platform::WindowHandle old = TThread::SyncWindow();

    Probe probe;
    std::atomic<bool> go{false};
    bool forwardedRan = false;
    probe.Body = [&](TThread& self) {
        while (!go)
            std::this_thread::sleep_for(1ms);
        self.CallOnMainThread([&] { forwardedRan = true; });
    };
    auto thread = std::make_unique<TestThread>(probe);

    // The drop for the old window is handled while the new object lives.
    DrainMessages();
    EXPECT_FALSE(platform::IsWindow(old));
    const platform::WindowHandle current = TThread::SyncWindow();
    ASSERT_NE(current, platform::NoWindow);
    EXPECT_TRUE(platform::IsWindow(current));

    go = true;
    thread->AwaitExit();
    EXPECT_TRUE(forwardedRan);
    thread.reset();
    DrainMessages();
    EXPECT_EQ(TThread::SyncWindow(), platform::NoWindow);
}

// A foreign procedure registered under the thread window's class.
std::atomic<int> ForeignProcedureCalls{0};

TEST_F(WorkerThreadTest, ForeignThreadWindowClassIsReplaced)
{
    platform::RegisterWindowClass(ThreadWindowClass, [](platform::WindowHandle, std::uint32_t,
                                                        std::uintptr_t, std::intptr_t) {
        ++ForeignProcedureCalls;
        return std::intptr_t{0};
    });
    Probe probe;
    bool forwardedRan = false;
    probe.Body = [&](TThread& self) { self.CallOnMainThread([&] { forwardedRan = true; }); };
    auto thread = std::make_unique<TestThread>(probe);
    thread->AwaitExit();
    EXPECT_TRUE(forwardedRan);
    thread.reset();
    DrainMessages();
    EXPECT_EQ(ForeignProcedureCalls, 0);
}

// ---------------------------------------------------------------------------
// Many threads

TEST_F(WorkerThreadTest, ManyShortThreadsInARowAndAtOnce)
{
    constexpr int InARow = 200;
    constexpr int AtOnce = 100;
    std::vector<std::unique_ptr<Probe>> probes;
    int forwarded = 0; // changed on the main thread only
    int finished = 0;  // changed on the main thread only
    const auto spawn = [&] {
        probes.push_back(std::make_unique<Probe>());
        Probe& probe = *probes.back();
        probe.Body = [&](TThread& self) { self.CallOnMainThread([&] { ++forwarded; }); };
        Options options = SelfDeleting();
        options.OnFinished = [&](TThread*) { ++finished; };
        new TestThread(probe, options);
    };

    for (int i = 1; i <= InARow; ++i) {
        spawn();
        ASSERT_TRUE(PumpUntil([&] { return probes.back()->Destroyed.load(); })) << i;
    }
    EXPECT_EQ(forwarded, InARow);

    for (int i = 0; i < AtOnce; ++i)
        spawn();
    EXPECT_TRUE(PumpUntil(
        [&] {
            for (const auto& probe : probes) {
                if (!probe->Destroyed)
                    return false;
            }
            return true;
        },
        10000ms));
    EXPECT_TRUE(PumpUntil([] { return TThread::LiveThreadObjects() == 0; }));
    EXPECT_EQ(forwarded, InARow + AtOnce);
    EXPECT_EQ(finished, InARow + AtOnce);
}

} // namespace
} // namespace velmora::net
