// The main thread's message layer: windows, posted and sent messages, the
// one-message pump, timers, socket events with their re-arming rule, watched
// descriptors, the message loop and the waits.
//
// The layer is process-global and the test program's own main thread is its
// main thread. Every case works on a window of its own test class and leaves
// no timer, registration or message behind.
#include "platform/MessageLayer.h"

#include "platform/MainThread.h"
#include "support/common/Printers.h"
#include "support/common/Sockets.h"
#include "support/platform/MessagePump.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velmora::platform {
namespace {

using velmora::test::CaseName;
using velmora::test::DrainMessages;
using velmora::test::LocalPort;
using velmora::test::Loopback;
using velmora::test::PrintTo;
using velmora::test::PumpFor;
using velmora::test::PumpUntil;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Message numbers of the tests' own window.
constexpr std::uint32_t TestMessage = 0x0401;
constexpr std::uint32_t OtherMessage = 0x0402;
constexpr std::uint32_t QuitMessage = 0x0403;
constexpr std::uint32_t SocketMessage = 1385;

constexpr std::string_view TestClass = "MessageLayerTest";

bool Readable(int descriptor, int timeoutMilliseconds)
{
    pollfd entry{descriptor, POLLIN, 0};
    return ::poll(&entry, 1, timeoutMilliseconds) == 1 && (entry.revents & POLLIN) != 0;
}

template <typename T> bool IsReady(const std::future<T>& future)
{
    return future.wait_for(0s) == std::future_status::ready;
}

struct Received
{
    WindowHandle Window;
    std::uint32_t Message;
    std::uintptr_t First;
    std::intptr_t Second;
};

class MessageLayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MarkMainThread();
        RegisterWindowClass(TestClass,
                            [this](WindowHandle window, std::uint32_t message, std::uintptr_t first,
                                   std::intptr_t second) -> std::intptr_t {
                                received_.push_back({window, message, first, second});
                                return handler_ ? handler_(message, first, second) : 0;
                            });
        window_ = CreateHiddenWindow(TestClass);
        ASSERT_NE(window_, NoWindow);
        DrainMessages();
        received_.clear();
    }

    void TearDown() override
    {
        DestroyWindow(window_);
        DrainMessages();
        UnregisterWindowClass(TestClass);
    }

    int Count(std::uint32_t message) const
    {
        int count = 0;
        for (const Received& r : received_)
            count += r.Message == message ? 1 : 0;
        return count;
    }

    WindowHandle window_ = NoWindow;
    // Filled by the window procedure, which runs on the main thread only.
    std::vector<Received> received_;
    std::function<std::intptr_t(std::uint32_t, std::uintptr_t, std::intptr_t)> handler_;
};

// ---------------------------------------------------------------------------
// Windows

TEST_F(MessageLayerTest, WindowLivesUntilDestroyed)
{
    const WindowHandle second = CreateHiddenWindow(TestClass);
    ASSERT_NE(second, NoWindow);
    EXPECT_NE(second, window_);
    EXPECT_TRUE(IsWindow(second));

    DestroyWindow(second);
    EXPECT_FALSE(IsWindow(second));
    EXPECT_TRUE(IsWindow(window_));
    EXPECT_FALSE(PostMessage(second, TestMessage, 0, 0));
}

TEST_F(MessageLayerTest, UnknownClassGivesNoWindow)
{
    EXPECT_FALSE(IsWindowClassRegistered("NoSuchClass"));
    EXPECT_EQ(CreateHiddenWindow("NoSuchClass"), NoWindow);
    EXPECT_TRUE(IsWindowClassRegistered(TestClass));
}

TEST_F(MessageLayerTest, PostToUnknownWindowFails)
{
    EXPECT_FALSE(PostMessage(NoWindow, TestMessage, 0, 0));
    EXPECT_FALSE(PostMessage(window_ + 100000, TestMessage, 0, 0));
    DrainMessages();
    EXPECT_TRUE(received_.empty());
}

TEST_F(MessageLayerTest, MessagesToDestroyedWindowAreDropped)
{
    const WindowHandle doomed = CreateHiddenWindow(TestClass);
    ASSERT_TRUE(PostMessage(doomed, TestMessage, 1, 0));
    ASSERT_TRUE(PostMessage(doomed, TestMessage, 2, 0));
    DestroyWindow(doomed);
    DrainMessages();
    EXPECT_TRUE(received_.empty());

    // A send to it runs nothing and returns at once, from any thread.
    EXPECT_EQ(SendMessage(doomed, TestMessage, 3, 0), 0);
    auto sent =
        std::async(std::launch::async, [doomed] { return SendMessage(doomed, TestMessage, 4, 0); });
    EXPECT_EQ(sent.wait_for(2s), std::future_status::ready);
    PumpUntil([&] { return IsReady(sent); });
    EXPECT_EQ(sent.get(), 0);
    EXPECT_TRUE(received_.empty());
}

// ---------------------------------------------------------------------------
// Sending

TEST_F(MessageLayerTest, SendOnMainThreadRunsProcedureDirectly)
{
    handler_ = [](std::uint32_t, std::uintptr_t first, std::intptr_t) {
        return static_cast<std::intptr_t>(first * 2);
    };
    ASSERT_TRUE(PostMessage(window_, OtherMessage, 0, 0));

    EXPECT_EQ(SendMessage(window_, TestMessage, 21, 5), 42);
    // Only the sent message ran; the posted one still waits.
    ASSERT_EQ(received_.size(), 1u);
    EXPECT_EQ(received_[0].Window, window_);
    EXPECT_EQ(received_[0].Message, TestMessage);
    EXPECT_EQ(received_[0].First, 21u);
    EXPECT_EQ(received_[0].Second, 5);

    DrainMessages();
    EXPECT_EQ(Count(OtherMessage), 1);
}

TEST_F(MessageLayerTest, SendFromOtherThreadWaitsForMainThread)
{
    bool ranOnMainThread = false;
    handler_ = [&](std::uint32_t, std::uintptr_t first, std::intptr_t second) {
        ranOnMainThread = IsMainThread();
        return static_cast<std::intptr_t>(first) + second;
    };
    auto sent = std::async(std::launch::async,
                           [this] { return SendMessage(window_, TestMessage, 1000, 234); });

    // Nobody serves the main thread's queue yet: the sender stays blocked.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(IsReady(sent));
    EXPECT_TRUE(received_.empty());

    ASSERT_TRUE(PumpUntil([&] { return IsReady(sent); }));
    EXPECT_EQ(sent.get(), 1234);
    EXPECT_TRUE(ranOnMainThread);
    EXPECT_EQ(Count(TestMessage), 1);
}

TEST_F(MessageLayerTest, ExceptionOfSentMessageReachesSender)
{
    handler_ = [](std::uint32_t message, std::uintptr_t, std::intptr_t) -> std::intptr_t {
        if (message == TestMessage)
            throw std::runtime_error("refused");
        return 9;
    };
    auto sent = std::async(std::launch::async, [this]() -> std::string {
        try {
            SendMessage(window_, TestMessage, 0, 0);
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "nothing raised";
    });

    bool ready = false;
    EXPECT_NO_THROW(ready = PumpUntil([&] { return IsReady(sent); }));
    ASSERT_TRUE(ready);
    EXPECT_EQ(sent.get(), "refused");

    // The main thread goes on serving messages.
    auto next =
        std::async(std::launch::async, [this] { return SendMessage(window_, OtherMessage, 0, 0); });
    ASSERT_TRUE(PumpUntil([&] { return IsReady(next); }));
    EXPECT_EQ(next.get(), 9);
}

// ---------------------------------------------------------------------------
// The one-message pump

TEST_F(MessageLayerTest, PumpOnEmptyQueueReturnsAtOnce)
{
    // A timer far off must not make the pump wait for it.
    SetTimer(window_, 9, 5s);
    const auto start = Clock::now();
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(PumpOneMessage());
    // Even a nap of 10 ms per call would show here.
    EXPECT_LT(Clock::now() - start, 100ms);
    KillTimer(window_, 9);
}

TEST_F(MessageLayerTest, PumpHandlesOneMessageInOrder)
{
    for (std::uintptr_t i = 1; i <= 3; ++i)
        ASSERT_TRUE(PostMessage(window_, TestMessage, i, 0));
    for (std::uintptr_t i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(PumpOneMessage());
        ASSERT_EQ(received_.size(), i);
        EXPECT_EQ(received_.back().First, i);
    }
    EXPECT_FALSE(PumpOneMessage());
}

// Posted calls run on the main thread in their place among posted messages,
// and the thread that posted them does not wait; so do messages and calls
// posted for later, once the main thread handles its messages.
TEST_F(MessageLayerTest, PostedCallsRunOnMainThreadInOrder)
{
    ASSERT_TRUE(PostMessage(window_, TestMessage, 1, 0));
    std::vector<std::size_t> seenAt;
    bool onMainThread = true;
    const auto note = [&] {
        seenAt.push_back(received_.size());
        onMainThread = onMainThread && IsMainThread();
    };
    std::async(std::launch::async, [&] {
        PostCall(note);
        EXPECT_TRUE(PostMessageLater(window_, TestMessage, 2, 0));
        PostCallLater(note);
    }).get();
    EXPECT_TRUE(seenAt.empty());

    DrainMessages();
    EXPECT_EQ(seenAt, (std::vector<std::size_t>{1, 2}));
    EXPECT_TRUE(onMainThread);
    EXPECT_EQ(Count(TestMessage), 2);
    EXPECT_FALSE(PostMessageLater(NoWindow, TestMessage, 3, 0));
}

TEST_F(MessageLayerTest, PumpOnOtherThreadDoesNothing)
{
    ASSERT_TRUE(PostMessage(window_, TestMessage, 0, 0));
    auto pumped = std::async(std::launch::async, [] { return PumpOneMessage(); });
    EXPECT_FALSE(pumped.get());
    EXPECT_TRUE(received_.empty());

    EXPECT_TRUE(PumpOneMessage());
    EXPECT_EQ(Count(TestMessage), 1);
}

TEST_F(MessageLayerTest, SentMessagesAreServedBeforePostedOnes)
{
    ASSERT_TRUE(PostMessage(window_, OtherMessage, 1, 0));
    ASSERT_TRUE(PostMessage(window_, OtherMessage, 2, 0));
    std::atomic<bool> sending{false};
    auto sent = std::async(std::launch::async, [&] {
        sending = true;
        return SendMessage(window_, TestMessage, 3, 0);
    });
    while (!sending)
        std::this_thread::yield();
    // Give the sender time to queue its message behind the posted ones.
    std::this_thread::sleep_for(100ms);

    EXPECT_TRUE(PumpOneMessage());
    ASSERT_EQ(received_.size(), 1u);
    EXPECT_EQ(received_[0].Message, TestMessage);
    ASSERT_TRUE(PumpUntil([&] { return IsReady(sent); }));
    DrainMessages();
    ASSERT_EQ(received_.size(), 3u);
    EXPECT_EQ(received_[1].First, 1u);
    EXPECT_EQ(received_[2].First, 2u);
}

// ---------------------------------------------------------------------------
// Timers

TEST_F(MessageLayerTest, TimersDeliverWmTimerWithTheirIds)
{
    SetTimer(window_, 7, 20ms);
    SetTimer(window_, 8, 30ms);
    const auto countId = [this](std::uintptr_t id) {
        int count = 0;
        for (const Received& r : received_)
            count += r.Message == WmTimer && r.First == id ? 1 : 0;
        return count;
    };
    EXPECT_TRUE(PumpUntil([&] { return countId(7) >= 2 && countId(8) >= 2; }));
    KillTimer(window_, 7);
    KillTimer(window_, 8);
    for (const Received& r : received_) {
        EXPECT_EQ(r.Window, window_);
        EXPECT_EQ(r.Message, WmTimer);
    }
}

TEST_F(MessageLayerTest, AtMostOneWmTimerWaitsPerTimer)
{
    // A slow loop: each pass handles one message and then works for longer
    // than the timer's period. The timer falls due at every pass, but while
    // its WM_TIMER waits behind the posted messages no second one is queued.
    constexpr int Posted = 5;
    for (int i = 0; i < Posted; ++i)
        ASSERT_TRUE(PostMessage(window_, TestMessage, 0, 0));
    SetTimer(window_, 3, 20ms);
    for (int pass = 0; pass <= Posted; ++pass) {
        std::this_thread::sleep_for(40ms);
        EXPECT_TRUE(PumpOneMessage());
    }
    KillTimer(window_, 3);
    ASSERT_EQ(received_.size(), static_cast<std::size_t>(Posted + 1));
    EXPECT_EQ(received_.back().Message, WmTimer);
    EXPECT_EQ(received_.back().First, 3u);
    DrainMessages();
    EXPECT_EQ(Count(WmTimer), 1);
}

TEST_F(MessageLayerTest, KillTimerStopsIt)
{
    SetTimer(window_, 5, 10ms);
    ASSERT_TRUE(PumpUntil([&] { return Count(WmTimer) >= 1; }));
    KillTimer(window_, 5);
    DrainMessages();
    received_.clear();
    PumpFor(100ms);
    EXPECT_EQ(Count(WmTimer), 0);
}

// ---------------------------------------------------------------------------
// Socket events

int BoundSocket(int type)
{
    const int handle = ::socket(AF_INET, type | SOCK_NONBLOCK, 0);
    const sockaddr_in address = Loopback(0);
    if (handle == -1 ||
        ::bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (handle != -1)
            ::close(handle);
        return -1;
    }
    return handle;
}

int OpenUdpServer()
{
    return BoundSocket(SOCK_DGRAM);
}

int OpenTcpServer()
{
    const int handle = BoundSocket(SOCK_STREAM);
    if (handle != -1 && ::listen(handle, 8) != 0) {
        ::close(handle);
        return -1;
    }
    return handle;
}

// Sends one datagram to the port; the sending socket is returned to be
// closed at the end.
int SendDatagram(std::uint16_t port)
{
    const int handle = ::socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in address = Loopback(port);
    ::sendto(handle, "x", 1, 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return handle;
}

// Connects to the port; the connection waits in the listener's queue.
int Connect(std::uint16_t port)
{
    const int handle = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = Loopback(port);
    ::connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return handle;
}

bool ReadDatagram(int server)
{
    char byte = 0;
    return ::recv(server, &byte, sizeof byte, 0) == 1;
}

bool AcceptConnection(int server)
{
    const int connection = ::accept(server, nullptr, nullptr);
    if (connection == -1)
        return false;
    ::close(connection);
    return true;
}

struct SocketCase
{
    const char* Name;
    std::uint32_t Mask;
    std::uint32_t Event;
    int (*OpenServer)();
    int (*Provoke)(std::uint16_t port);
    bool (*Consume)(int server);
    void (*Rearm)(int server);
};

const SocketCase SocketCases[] = {
    {"UdpDatagrams", FdRead | FdClose, FdRead, OpenUdpServer, SendDatagram, ReadDatagram,
     SocketWasRead},
    {"TcpConnections", FdAccept, FdAccept, OpenTcpServer, Connect, AcceptConnection,
     SocketWasAccepted},
};

class SocketEventTest : public MessageLayerTest, public ::testing::WithParamInterface<SocketCase>
{
};

TEST_P(SocketEventTest, OneEventUntilRearmed)
{
    const SocketCase& c = GetParam();
    const int server = c.OpenServer();
    ASSERT_NE(server, -1);
    const std::uint16_t port = LocalPort(server);
    SelectSocketEvents(window_, server, SocketMessage, c.Mask);

    std::vector<int> clients;
    clients.push_back(c.Provoke(port));
    clients.push_back(c.Provoke(port));

    // Two are waiting, but only one event comes until the socket is served.
    EXPECT_TRUE(PumpUntil([&] { return Count(SocketMessage) >= 1; }));
    PumpFor(150ms);
    ASSERT_EQ(Count(SocketMessage), 1);
    const Received& event = received_.back();
    EXPECT_EQ(event.Window, window_);
    EXPECT_EQ(event.First, static_cast<std::uintptr_t>(server));
    EXPECT_EQ(event.Second & 0xFFFF, static_cast<std::intptr_t>(c.Event));
    EXPECT_EQ(event.Second >> 16, 0);

    // Served and re-armed: the second one is reported.
    EXPECT_TRUE(c.Consume(server));
    c.Rearm(server);
    EXPECT_TRUE(PumpUntil([&] { return Count(SocketMessage) >= 2; }));
    PumpFor(100ms);
    EXPECT_EQ(Count(SocketMessage), 2);

    // Nothing waits any more: re-arming reports nothing.
    EXPECT_TRUE(c.Consume(server));
    c.Rearm(server);
    PumpFor(150ms);
    EXPECT_EQ(Count(SocketMessage), 2);

    // A mask of 0 ends the events.
    SelectSocketEvents(window_, server, SocketMessage, 0);
    clients.push_back(c.Provoke(port));
    PumpFor(150ms);
    EXPECT_EQ(Count(SocketMessage), 2);

    for (const int client : clients)
        ::close(client);
    ::close(server);
}

INSTANTIATE_TEST_SUITE_P(Sockets, SocketEventTest, ::testing::ValuesIn(SocketCases),
                         CaseName<SocketCase>);

// ---------------------------------------------------------------------------
// Watched descriptors

TEST_F(MessageLayerTest, WatchedDescriptorCallsBackWhileReadable)
{
    const int descriptor = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_NE(descriptor, -1);
    int calls = 0;
    bool drain = false;
    bool allOnMainThread = true;
    WatchDescriptor(descriptor, [&] {
        ++calls;
        allOnMainThread = allOnMainThread && IsMainThread();
        if (drain) {
            std::uint64_t value = 0;
            [[maybe_unused]] const ssize_t ignored = ::read(descriptor, &value, sizeof value);
        }
    });
    PumpFor(50ms);
    EXPECT_EQ(calls, 0);

    // Written from another thread: the main thread's wait ends for it.
    std::thread writer([descriptor] {
        std::this_thread::sleep_for(50ms);
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(descriptor, &one, sizeof one);
    });
    const auto start = Clock::now();
    WaitAndPump(3000ms);
    writer.join();
    EXPECT_LT(Clock::now() - start, 1500ms);
    EXPECT_EQ(calls, 1);

    // Level-triggered: not read, so reported again.
    EXPECT_TRUE(PumpUntil([&] { return calls >= 3; }));

    drain = true;
    PumpFor(50ms);
    const int afterDrain = calls;
    PumpFor(100ms);
    EXPECT_EQ(calls, afterDrain);

    UnwatchDescriptor(descriptor);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(descriptor, &one, sizeof one);
    PumpFor(100ms);
    EXPECT_EQ(calls, afterDrain);
    EXPECT_TRUE(allOnMainThread);
    ::close(descriptor);
}

// ---------------------------------------------------------------------------
// The loop and the waits

TEST_F(MessageLayerTest, MessageLoopEndsWithQuitCode)
{
    handler_ = [](std::uint32_t message, std::uintptr_t first, std::intptr_t) -> std::intptr_t {
        if (message == QuitMessage)
            PostQuitMessage(static_cast<int>(first));
        if (message == WmTimer)
            PostQuitMessage(-1); // the loop has not ended in time
        return static_cast<std::intptr_t>(first) * 2;
    };
    SetTimer(window_, 99, 5s);

    // The loop serves a send from another thread, then ends on its quit.
    auto sender = std::async(std::launch::async, [this] {
        const std::intptr_t result = SendMessage(window_, TestMessage, 5, 0);
        PostMessage(window_, QuitMessage, 7, 0);
        return result;
    });
    EXPECT_EQ(RunMessageLoop(), 7);
    EXPECT_EQ(sender.get(), 10);

    // The quit was taken: the next loop runs until a quit of its own.
    ASSERT_TRUE(PostMessage(window_, TestMessage, 1, 0));
    ASSERT_TRUE(PostMessage(window_, QuitMessage, 3, 0));
    EXPECT_EQ(RunMessageLoop(), 3);
    KillTimer(window_, 99);
    EXPECT_EQ(Count(TestMessage), 2);
    EXPECT_EQ(Count(WmTimer), 0);
}

TEST_F(MessageLayerTest, WaitServingSentMessagesLeavesPostedOnesQueued)
{
    ASSERT_TRUE(PostMessage(window_, OtherMessage, 0, 0));
    SetTimer(window_, 4, 10ms);
    std::atomic<bool> done{false};
    std::thread sender([&] {
        std::this_thread::sleep_for(100ms);
        SendMessage(window_, TestMessage, 0, 0);
        done = true;
        WakeMainThread();
    });
    WaitServingSentMessages([&] { return done.load(); });
    sender.join();

    EXPECT_EQ(Count(TestMessage), 1);
    EXPECT_EQ(Count(OtherMessage), 0);
    EXPECT_EQ(Count(WmTimer), 0);

    DrainMessages();
    KillTimer(window_, 4);
    EXPECT_EQ(Count(OtherMessage), 1);
    EXPECT_EQ(Count(WmTimer), 1);
}

// Messages and calls posted for later wake nobody: a foreign loop that
// watches the wake descriptor sees nothing until other work arrives, and
// then handles them in their place before it.
TEST_F(MessageLayerTest, PostedForLaterWakesNobody)
{
    const int wake = WakeDescriptor();
    ASSERT_NE(wake, -1);
    bool called = false;
    std::thread([this, &called] {
        EXPECT_TRUE(PostMessageLater(window_, TestMessage, 1, 0));
        PostCallLater([&called] { called = true; });
    }).join();
    EXPECT_FALSE(Readable(wake, 100));
    EXPECT_TRUE(received_.empty());

    std::thread([this] { PostMessage(window_, OtherMessage, 2, 0); }).join();
    EXPECT_TRUE(Readable(wake, 1000));
    DrainMessages();
    EXPECT_TRUE(called);
    ASSERT_EQ(received_.size(), 2u);
    EXPECT_EQ(received_[0].Message, TestMessage);
    EXPECT_EQ(received_[1].Message, OtherMessage);
}

TEST_F(MessageLayerTest, WakeDescriptorIsReadableWhileWorkWaits)
{
    const int wake = WakeDescriptor();
    ASSERT_NE(wake, -1);
    EXPECT_FALSE(Readable(wake, 0));

    std::thread([this] { PostMessage(window_, TestMessage, 0, 0); }).join();
    EXPECT_TRUE(Readable(wake, 1000));
    DrainMessages();
    EXPECT_EQ(Count(TestMessage), 1);
    EXPECT_FALSE(Readable(wake, 0));

    // A foreign loop serves sends the same way.
    auto sent =
        std::async(std::launch::async, [this] { return SendMessage(window_, OtherMessage, 0, 0); });
    EXPECT_TRUE(Readable(wake, 1000));
    const auto deadline = Clock::now() + 2s;
    while (!IsReady(sent) && Clock::now() < deadline) {
        if (Readable(wake, 10))
            DrainMessages();
    }
    ASSERT_TRUE(IsReady(sent));
    EXPECT_EQ(Count(OtherMessage), 1);
}

// ---------------------------------------------------------------------------
// The main thread

// The main thread is known from the start; asking never makes a thread the
// main thread.
TEST(MainThreadTest, OtherThreadIsToldNo)
{
    auto asked = std::async(std::launch::async, [] { return IsMainThread(); });
    EXPECT_FALSE(asked.get());
    EXPECT_TRUE(IsMainThread());
}

// Every build stops at a main-thread function called on another thread and
// names it.
TEST(MainThreadDeathTest, MainThreadFunctionOnOtherThreadStopsTheProgram)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(std::thread([] { (void)CreateHiddenWindow("NoSuchClass"); }).join(),
                 "CreateHiddenWindow.* belongs to the main thread");
}

} // namespace
} // namespace velmora::platform
