/*
 * Implements the message layer on one epoll set that watches a wake eventfd, one timerfd shared by
 * all timers, registered sockets and watched descriptors. Collect turns ready events into queued
 * items under Mutex. HandleOne takes one item, sent before posted, and Dispatch runs its procedure
 * or callback outside the lock, so a procedure may itself post, send or create windows. Other
 * threads only queue items and wake the main thread; a sending thread then blocks on its own
 * signal until Dispatch fills in the result. Sockets and watches are registered one-shot and
 * re-armed after they are served.
 */
#include "platform/MessageLayer.h"

#include "platform/MainThread.h"
#include "platform/Signal.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace velmora::platform {

namespace {

using Clock = std::chrono::steady_clock;

// What an epoll entry stands for, kept in the upper half of its data.
enum class Source : std::uint32_t
{
    Wake = 0,
    Timer = 1,
    Socket = 2,
    Watch = 3
};

// Packs the source into the upper 32 bits and the descriptor into the lower ones: Socket with
// descriptor 7 gives 0x0000000200000007, which Collect splits apart again.
std::uint64_t EpollKey(Source source, int descriptor)
{
    return std::uint64_t{static_cast<std::uint32_t>(source)} << 32 |
           static_cast<std::uint32_t>(descriptor);
}

// A message sent from another thread, waiting for the main thread.
// Each sending thread waits on a signal of its own, which lives as long as
// the thread: the main thread may still be inside Release when the sender,
// already woken, lets its call go.
TSignal& ThreadSignal()
{
    thread_local TSignal signal;
    return signal;
}

// Lives on the sending thread's stack while it waits; Dispatch fills Result and Error before it
// releases Finished, and the sender reads them only after Acquire returns.
struct SentCall
{
    TSignal* Finished = nullptr;
    std::intptr_t Result = 0;
    std::exception_ptr Error;
};

struct Item
{
    WindowHandle Window = NoWindow;
    std::uint32_t Message = 0;
    std::uintptr_t First = 0;
    std::intptr_t Second = 0;
    SentCall* Sent = nullptr;       // set for sent messages
    std::function<void()> Callback; // set for descriptor callbacks
    int WatchedDescriptor = -1;     // re-armed after the callback
};

struct Timer
{
    WindowHandle Window;
    std::uintptr_t Id;
    Clock::duration Period;
    Clock::time_point Due;
    bool Pending = false; // a WM_TIMER of this timer waits in the queue
};

struct SocketRegistration
{
    WindowHandle Window;
    std::uint32_t Message;
    std::uint32_t Event; // FdRead or FdAccept
};

class Layer
{
public:
    // The wake and timer descriptors stay in the set, level-triggered, for the layer's whole life,
    // and Collect drains them each time they fire.
    Layer()
    {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        timerFd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        Add(wake_, EpollKey(Source::Wake, wake_), EPOLLIN);
        Add(timerFd_, EpollKey(Source::Timer, timerFd_), EPOLLIN);
    }

    std::mutex Mutex;

    // Windows hold their own pointer to the class procedure, so re-registering or unregistering a
    // class leaves existing windows with the procedure they were created with.
    std::map<std::string, std::shared_ptr<WindowProc>, std::less<>> Classes;
    std::unordered_map<WindowHandle, std::shared_ptr<WindowProc>> Windows;
    WindowHandle NextHandle = 1;

    std::deque<Item> SentQueue;
    std::deque<Item> PostedQueue;
    std::vector<Timer> Timers;
    std::unordered_map<int, SocketRegistration> Sockets;
    std::unordered_map<int, std::function<void()>> Watches;

    bool QuitPosted = false;
    int QuitCode = 0;

    int Epoll() const { return epoll_; }

    // Wakes the main thread's wait.
    void Wake() const
    {
        const std::uint64_t one = 1;
        // Adding 1 makes the eventfd readable until Collect reads it back to zero; a write that
        // fails because the counter is full leaves it readable anyway.
        [[maybe_unused]] const ssize_t ignored = ::write(wake_, &one, sizeof one);
    }

    // Wakes the main thread for a new message, unless it is awake anyway: it
    // looks at the queue before it goes to sleep (see Collect).
    void WakeForMessage() const
    {
        // This read follows the item being queued under Mutex, while Collect stores Sleeping
        // before its own check under Mutex, so one side always sees the other.
        if (Sleeping.load() || ForeignLoop.load())
            Wake();
    }

    // Set while the main thread may sleep in its wait; when a foreign event
    // loop waits on the wake descriptor, every message must wake it.
    std::atomic<bool> Sleeping{false};
    std::atomic<bool> ForeignLoop{false};

    bool Add(int descriptor, std::uint64_t key, std::uint32_t events) const
    {
        epoll_event event{};
        event.events = events;
        event.data.u64 = key;
        return ::epoll_ctl(epoll_, EPOLL_CTL_ADD, descriptor, &event) == 0;
    }

    // EPOLLONESHOT disables the entry after one report; modifying it enables it again, so the
    // descriptor reports again if it is still readable.
    void Rearm(int descriptor, std::uint64_t key) const
    {
        epoll_event event{};
        event.events = EPOLLIN | EPOLLONESHOT;
        event.data.u64 = key;
        ::epoll_ctl(epoll_, EPOLL_CTL_MOD, descriptor, &event);
    }

    void Remove(int descriptor) const { ::epoll_ctl(epoll_, EPOLL_CTL_DEL, descriptor, nullptr); }

    // Arms the timer descriptor for the earliest due timer. Lock held.
    void ArmTimerFd() const
    {
        // An all-zero setting disarms the timer descriptor, which is what an empty timer list
        // needs.
        itimerspec setting{};
        if (!Timers.empty()) {
            const auto due =
                std::min_element(Timers.begin(), Timers.end(), [](const Timer& a, const Timer& b) {
                    return a.Due < b.Due;
                })->Due;
            auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(due - Clock::now());
            // A zero value would disarm rather than fire, so an overdue timer gets 1 ns and fires
            // at once.
            if (wait.count() <= 0)
                wait = std::chrono::nanoseconds(1);
            // Splits the nanoseconds: 1500000000 ns gives 1 s and 500000000 ns.
            setting.it_value.tv_sec = static_cast<time_t>(wait.count() / 1000000000);
            setting.it_value.tv_nsec = static_cast<long>(wait.count() % 1000000000);
        }
        ::timerfd_settime(timerFd_, 0, &setting, nullptr);
    }

    // Turns what epoll reports into queued items; waits up to `timeoutMs`
    // (-1: without limit) when nothing is ready.
    void Collect(int timeoutMs)
    {
        std::array<epoll_event, 64> events{};
        // A zero timeout only polls, so it never announces a sleep.
        if (timeoutMs != 0) {
            // Announce the sleep first, then look once more: a message queued
            // in between either is seen here or finds Sleeping set and wakes.
            Sleeping.store(true);
            std::lock_guard lock(Mutex);
            if (!SentQueue.empty() || !PostedQueue.empty())
                timeoutMs = 0;
        }
        // At most 64 events per call; the rest stay ready and are reported by the next Collect.
        const int count =
            ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), timeoutMs);
        Sleeping.store(false);
        std::lock_guard lock(Mutex);
        for (int i = 0; i < count; ++i) {
            const std::uint64_t key = events[static_cast<std::size_t>(i)].data.u64;
            const auto source = static_cast<Source>(key >> 32);
            const int descriptor = static_cast<int>(key & 0xFFFFFFFFu);
            switch (source) {
            case Source::Wake: {
                std::uint64_t value = 0;
                [[maybe_unused]] const ssize_t ignored = ::read(wake_, &value, sizeof value);
                break;
            }
            case Source::Timer: {
                std::uint64_t expirations = 0;
                [[maybe_unused]] const ssize_t ignored =
                    ::read(timerFd_, &expirations, sizeof expirations);
                // The expiration count goes unused: QueueDueTimers compares every timer with the
                // clock instead, which also covers several timers due at once.
                QueueDueTimers();
                break;
            }
            case Source::Socket:
                QueueSocketEvent(descriptor, events[static_cast<std::size_t>(i)].events);
                break;
            case Source::Watch: {
                const auto watch = Watches.find(descriptor);
                // An event for a descriptor that is no longer watched is skipped.
                if (watch != Watches.end()) {
                    Item item;
                    item.Callback = watch->second;
                    item.WatchedDescriptor = descriptor;
                    PostedQueue.push_back(std::move(item));
                }
                break;
            }
            }
        }
    }

    // Lock held.
    void QueueDueTimers()
    {
        const auto now = Clock::now();
        for (Timer& timer : Timers) {
            if (timer.Due > now)
                continue;
            // The next tick counts from now, not from the old due time, so ticks missed while the
            // main thread was busy collapse into one.
            timer.Due = now + timer.Period;
            // A timer whose earlier WM_TIMER is still queued gets a new due time but no second
            // item.
            if (timer.Pending)
                continue;
            timer.Pending = true;
            PostedQueue.push_back(Item{timer.Window, WmTimer, timer.Id, 0, nullptr, {}, -1});
        }
        // The timer descriptor has no interval, so it fires once; arming it again here sets it for
        // the next due timer.
        ArmTimerFd();
    }

    // Lock held. The registration stays disarmed until the socket is read
    // from or accepted from.
    void QueueSocketEvent(int socket, std::uint32_t epollEvents)
    {
        const auto found = Sockets.find(socket);
        if (found == Sockets.end())
            return;
        int error = 0;
        // The pending socket error is fetched only when epoll reports one; reading SO_ERROR also
        // clears it.
        if ((epollEvents & EPOLLERR) != 0) {
            socklen_t length = sizeof error;
            ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length);
        }
        const SocketRegistration& registration = found->second;
        // Event in the low 16 bits and error above: FdRead with error 5 gives 1 | 5 << 16 =
        // 327681.
        const auto second = static_cast<std::intptr_t>(registration.Event |
                                                       (static_cast<std::uint32_t>(error) << 16));
        PostedQueue.push_back(Item{registration.Window,
                                   registration.Message,
                                   static_cast<std::uintptr_t>(socket),
                                   second,
                                   nullptr,
                                   {},
                                   -1});
    }

    // Takes the next item: sent messages first. Lock held.
    bool TakeItem(Item& item, bool sentOnly)
    {
        if (!SentQueue.empty()) {
            item = std::move(SentQueue.front());
            SentQueue.pop_front();
            return true;
        }
        if (sentOnly || PostedQueue.empty())
            return false;
        item = std::move(PostedQueue.front());
        PostedQueue.pop_front();
        // Taking a timer's WM_TIMER clears Pending before Dispatch, so a tick that falls due while
        // the procedure runs may queue the next one.
        if (item.Message == WmTimer && !item.Callback) {
            for (Timer& timer : Timers) {
                if (timer.Window == item.Window && timer.Id == item.First)
                    timer.Pending = false;
            }
        }
        return true;
    }

    void Dispatch(Item& item)
    {
        // Callbacks run without the lock; a watched descriptor is re-armed only after its callback
        // has run, and not at all once it has been unwatched.
        if (item.Callback) {
            item.Callback();
            if (item.WatchedDescriptor != -1) {
                std::lock_guard lock(Mutex);
                if (Watches.count(item.WatchedDescriptor) != 0)
                    Rearm(item.WatchedDescriptor, EpollKey(Source::Watch, item.WatchedDescriptor));
            }
            return;
        }
        // The procedure is copied out under the lock and called without it, so it stays alive even
        // if the window is destroyed during the call.
        std::shared_ptr<WindowProc> procedure;
        {
            std::lock_guard lock(Mutex);
            const auto window = Windows.find(item.Window);
            if (window != Windows.end())
                procedure = window->second;
        }
        std::intptr_t result = 0;
        std::exception_ptr error;
        // A message for a destroyed or unknown window is dropped; a sent one still releases its
        // sender with result 0.
        if (procedure) {
            // An exception from a posted message's procedure leaves Dispatch and reaches whoever
            // is pumping; only sent messages catch it for their sender.
            if (item.Sent == nullptr) {
                (*procedure)(item.Window, item.Message, item.First, item.Second);
            } else {
                try {
                    result = (*procedure)(item.Window, item.Message, item.First, item.Second);
                } catch (...) {
                    error = std::current_exception();
                }
            }
        }
        if (item.Sent != nullptr) {
            item.Sent->Result = result;
            // Hand the exception over whole: the sender alone may own it now.
            item.Sent->Error = std::move(error);
            item.Sent->Finished->Release();
        }
    }

    // Handles one item if there is one.
    bool HandleOne(bool sentOnly)
    {
        Item item;
        {
            std::lock_guard lock(Mutex);
            if (!TakeItem(item, sentOnly))
                return false;
        }
        Dispatch(item);
        return true;
    }

    bool QueueEmpty()
    {
        std::lock_guard lock(Mutex);
        return SentQueue.empty() && PostedQueue.empty();
    }

private:
    int epoll_ = -1;
    int wake_ = -1;
    int timerFd_ = -1;
};

Layer& TheLayer()
{
    // Built on first use, which the language makes thread-safe, so any thread may be first.
    static Layer layer;
    return layer;
}

} // namespace

void RegisterWindowClass(std::string_view className, WindowProc procedure)
{
    AssertMainThread();
    Layer& layer = TheLayer();
    std::lock_guard lock(layer.Mutex);
    layer.Classes[std::string(className)] = std::make_shared<WindowProc>(std::move(procedure));
}

bool IsWindowClassRegistered(std::string_view className)
{
    Layer& layer = TheLayer();
    std::lock_guard lock(layer.Mutex);
    return layer.Classes.find(className) != layer.Classes.end();
}

void UnregisterWindowClass(std::string_view className)
{
    AssertMainThread();
    Layer& layer = TheLayer();
    std::lock_guard lock(layer.Mutex);
    const auto found = layer.Classes.find(className);
    if (found != layer.Classes.end())
        layer.Classes.erase(found);
}

WindowHandle CreateHiddenWindow(std::string_view className)
{
    AssertMainThread();
    Layer& layer = TheLayer();
    std::lock_guard lock(layer.Mutex);
    const auto found = layer.Classes.find(className);
    if (found == layer.Classes.end())
        return NoWindow;
    // Handles count up from 1, so NoWindow is never issued.
    const WindowHandle handle = layer.NextHandle++;
    layer.Windows.emplace(handle, found->second);
    return handle;
}

// Timers and socket registrations of the window go with it; items already queued stay, and
// Dispatch drops them when they come up.
void DestroyWindow(WindowHandle window)
{
    AssertMainThread();
    Layer& layer = TheLayer();
    std::lock_guard lock(layer.Mutex);
    layer.Windows.erase(window);
    std::erase_if(layer.Timers, [window](const Timer& t) { return t.Window == window; });
    for (auto it = layer.Sockets.begin(); it != layer.Sockets.end();) {
        if (it->second.Window == window) {
            layer.Remove(it->first);
            it = layer.Sockets.erase(it);
        } else {
            ++it;
        }
    }
}

bool IsWindow(WindowHandle window)
{
    Layer& layer = TheLayer();
    std::lock_guard lock(layer.Mutex);
    return layer.Windows.count(window) != 0;
}

namespace {

bool QueueMessage(WindowHandle window, std::uint32_t message, std::uintptr_t first,
                  std::intptr_t second)
{
    Layer& layer = TheLayer();
    std::lock_guard lock(layer.Mutex);
    if (layer.Windows.count(window) == 0)
        return false;
    layer.PostedQueue.push_back(Item{window, message, first, second, nullptr, {}, -1});
    return true;
}

void QueueCall(std::function<void()> call)
{
    Layer& layer = TheLayer();
    Item item;
    item.Callback = std::move(call);
    std::lock_guard lock(layer.Mutex);
    layer.PostedQueue.push_back(std::move(item));
}

} // namespace

bool PostMessage(WindowHandle window, std::uint32_t message, std::uintptr_t first,
                 std::intptr_t second)
{
    if (!QueueMessage(window, message, first, second))
        return false;
    TheLayer().WakeForMessage();
    return true;
}

bool PostMessageLater(WindowHandle window, std::uint32_t message, std::uintptr_t first,
                      std::intptr_t second)
{
    // Without a wake, a sleeping main thread sees the item only once something else ends its
    // epoll_wait.
    return QueueMessage(window, message, first, second);
}

std::intptr_t SendMessage(WindowHandle window, std::uint32_t message, std::uintptr_t first,
                          std::intptr_t second)
{
    Layer& layer = TheLayer();
    // On the main thread the procedure runs at once, ahead of anything queued, and its exceptions
    // propagate normally.
    if (IsMainThread()) {
        std::shared_ptr<WindowProc> procedure;
        {
            std::lock_guard lock(layer.Mutex);
            const auto found = layer.Windows.find(window);
            if (found == layer.Windows.end())
                return 0;
            procedure = found->second;
        }
        return (*procedure)(window, message, first, second);
    }

    // Other threads queue the call in SentQueue, which is served before any posted item, and block
    // until Dispatch releases this thread's signal.
    SentCall call;
    call.Finished = &ThreadSignal();
    {
        std::lock_guard lock(layer.Mutex);
        // The window is checked under the same lock as the push, so a call is never queued for a
        // window that is already gone.
        if (layer.Windows.count(window) == 0)
            return 0;
        layer.SentQueue.push_back(Item{window, message, first, second, &call, {}, -1});
    }
    layer.WakeForMessage();
    call.Finished->Acquire();
    if (call.Error)
        std::rethrow_exception(call.Error);
    return call.Result;
}

void PostCall(std::function<void()> call)
{
    QueueCall(std::move(call));
    TheLayer().WakeForMessage();
}

void PostCallLater(std::function<void()> call)
{
    QueueCall(std::move(call));
}

void PostQuitMessage(int exitCode)
{
    AssertMainThread();
    Layer& layer = TheLayer();
    {
        std::lock_guard lock(layer.Mutex);
        // Only a flag: RunMessageLoop sees it at its next turn, after the wake below ends its
        // wait.
        layer.QuitPosted = true;
        layer.QuitCode = exitCode;
    }
    layer.Wake();
}

void SetTimer(WindowHandle window, std::uintptr_t timerId, std::chrono::milliseconds period)
{
    AssertMainThread();
    Layer& layer = TheLayer();
    std::lock_guard lock(layer.Mutex);
    // Setting an existing timer of the same window and id again restarts its period from now.
    std::erase_if(layer.Timers,
                  [&](const Timer& t) { return t.Window == window && t.Id == timerId; });
    layer.Timers.push_back(Timer{window, timerId, period, Clock::now() + period});
    layer.ArmTimerFd();
}

void KillTimer(WindowHandle window, std::uintptr_t timerId)
{
    AssertMainThread();
    Layer& layer = TheLayer();
    std::lock_guard lock(layer.Mutex);
    std::erase_if(layer.Timers,
                  [&](const Timer& t) { return t.Window == window && t.Id == timerId; });
    layer.ArmTimerFd();
}

void SelectSocketEvents(WindowHandle window, int socket, std::uint32_t message,
                        std::uint32_t eventMask)
{
    AssertMainThread();
    Layer& layer = TheLayer();
    std::lock_guard lock(layer.Mutex);
    // The earlier registration goes first, because EPOLL_CTL_ADD fails on a descriptor already in
    // the set.
    if (layer.Sockets.erase(socket) != 0)
        layer.Remove(socket);
    // FdAccept wins when both bits are set; a mask with neither leaves the socket unregistered.
    const std::uint32_t event =
        (eventMask & FdAccept) != 0 ? FdAccept : ((eventMask & FdRead) != 0 ? FdRead : 0);
    if (event == 0 || socket < 0)
        return;
    // If epoll refuses the descriptor, no registration is kept and no events come.
    if (layer.Add(socket, EpollKey(Source::Socket, socket), EPOLLIN | EPOLLONESHOT))
        layer.Sockets.emplace(socket, SocketRegistration{window, message, event});
}

void SocketWasRead(int socket)
{
    Layer& layer = TheLayer();
    std::lock_guard lock(layer.Mutex);
    // Does nothing for a socket without a registration, such as one stopped with mask 0.
    if (layer.Sockets.count(socket) != 0)
        layer.Rearm(socket, EpollKey(Source::Socket, socket));
}

void SocketWasAccepted(int socket)
{
    SocketWasRead(socket);
}

void WatchDescriptor(int descriptor, std::function<void()> onReadable)
{
    AssertMainThread();
    Layer& layer = TheLayer();
    std::lock_guard lock(layer.Mutex);
    if (layer.Watches.erase(descriptor) != 0)
        layer.Remove(descriptor);
    if (layer.Add(descriptor, EpollKey(Source::Watch, descriptor), EPOLLIN | EPOLLONESHOT))
        layer.Watches.emplace(descriptor, std::move(onReadable));
}

void UnwatchDescriptor(int descriptor)
{
    AssertMainThread();
    Layer& layer = TheLayer();
    std::lock_guard lock(layer.Mutex);
    if (layer.Watches.erase(descriptor) != 0)
        layer.Remove(descriptor);
}

bool PumpOneMessage()
{
    // Returns false on other threads rather than stopping the program.
    if (!IsMainThread())
        return false;
    Layer& layer = TheLayer();
    // Polls epoll without waiting, then handles a single item; sent messages still come first.
    layer.Collect(0);
    return layer.HandleOne(false);
}

void WaitAndPump(std::chrono::milliseconds timeout)
{
    AssertMainThread();
    Layer& layer = TheLayer();
    // Waits only when nothing is queued; afterwards drains the queues completely, including items
    // the handlers queue themselves.
    layer.Collect(layer.QueueEmpty() ? static_cast<int>(timeout.count()) : 0);
    while (layer.HandleOne(false)) {
    }
}

void WaitServingSentMessages(const std::function<bool()>& done)
{
    AssertMainThread();
    Layer& layer = TheLayer();
    for (;;) {
        // HandleOne(true) serves only SentQueue, so no posted item or callback runs during this
        // wait.
        while (layer.HandleOne(true)) {
        }
        // done is checked after each drain, and Collect waits at most 50 ms, so it is checked at
        // least that often even without a wake.
        if (done())
            return;
        // Socket events and timers that arrive meanwhile wait in the queue.
        layer.Collect(50);
    }
}

void WakeMainThread()
{
    TheLayer().Wake();
}

int RunMessageLoop()
{
    AssertMainThread();
    Layer& layer = TheLayer();
    for (;;) {
        {
            std::lock_guard lock(layer.Mutex);
            // The flag is cleared on return, so a later RunMessageLoop runs again until the next
            // PostQuitMessage.
            if (layer.QuitPosted) {
                layer.QuitPosted = false;
                return layer.QuitCode;
            }
        }
        // Sleeps without limit only when nothing is queued; the wake, the timer, sockets and
        // watches end the sleep.
        layer.Collect(layer.QueueEmpty() ? -1 : 0);
        // Handle what is queued now, then look for new events again.
        std::size_t budget = 64;
        // At most 64 items per turn, so a steady stream of posted items cannot keep socket events,
        // timers or a quit request from being seen.
        while (budget-- > 0 && layer.HandleOne(false)) {
        }
    }
}

int WakeDescriptor()
{
    AssertMainThread();
    // From now on every queued message writes to the wake eventfd, because the foreign loop cannot
    // see Sleeping; the epoll descriptor returned is readable whenever any descriptor in its set
    // is ready.
    TheLayer().ForeignLoop = true;
    return TheLayer().Epoll();
}

} // namespace velmora::platform
