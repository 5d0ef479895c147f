// The main thread's message layer: hidden windows that receive messages,
// posted and sent messages, timers and socket events, all served by the main
// thread.
//
// A window is a handle with a class name and a procedure. Any thread may post
// a message (queued, returns at once) or send one (from the main thread the
// procedure runs directly; from another thread the caller blocks until the
// main thread has run it). The main thread serves its messages in the message
// loop, in PumpOneMessage, and in WaitServingSentMessages.
//
// Socket events keep the re-arming rule of asynchronous socket selection:
// after a data-readable event no further one is posted for that socket until
// it has been read from (SocketWasRead), and after a connection-waiting event
// none until a connection has been accepted (SocketWasAccepted). So each
// datagram and each connection leads to one event.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace velmora::platform {

using WindowHandle = std::uint32_t;
constexpr WindowHandle NoWindow = 0;

// Message numbers with a meaning of their own.
constexpr std::uint32_t WmDestroy = 0x0002;
constexpr std::uint32_t WmCommand = 0x0111;
constexpr std::uint32_t WmTimer = 0x0113;

// Socket event numbers (low 16 bits of the second parameter).
constexpr std::uint32_t FdRead = 1;
constexpr std::uint32_t FdWrite = 2;
constexpr std::uint32_t FdAccept = 8;
constexpr std::uint32_t FdClose = 32;

using WindowProc = std::function<std::intptr_t(WindowHandle window, std::uint32_t message,
                                               std::uintptr_t first, std::intptr_t second)>;

// Registers (or re-registers) a window class. Main thread only.
void RegisterWindowClass(std::string_view className, WindowProc procedure);
// True when the class is registered. Any thread.
[[nodiscard]] bool IsWindowClassRegistered(std::string_view className);
// Main thread only.
void UnregisterWindowClass(std::string_view className);

// A new hidden window of a registered class; NoWindow when the class is
// unknown. Main thread only.
[[nodiscard]] WindowHandle CreateHiddenWindow(std::string_view className);
// Destroys the window: later messages to it are dropped. Main thread only.
void DestroyWindow(WindowHandle window);
// Any thread.
[[nodiscard]] bool IsWindow(WindowHandle window);

// Queues a message; false when the window does not exist. Any thread.
bool PostMessage(WindowHandle window, std::uint32_t message, std::uintptr_t first,
                 std::intptr_t second);
// Runs the window's procedure on the main thread and returns its result; 0
// at once when the window does not exist. Any thread.
std::intptr_t SendMessage(WindowHandle window, std::uint32_t message, std::uintptr_t first,
                          std::intptr_t second);

// Queues a call for the main thread, which runs it like a posted message;
// returns at once. Wakes the main thread only when it may be asleep. Any
// thread.
void PostCall(std::function<void()> call);

// PostMessage and PostCall that never wake the main thread: the message
// waits until the main thread handles its messages for another reason (any
// other message, socket event or timer, or a wait that pumps). For
// bookkeeping that nobody waits for at once; it still runs in its place among
// the posted messages. Any thread.
bool PostMessageLater(WindowHandle window, std::uint32_t message, std::uintptr_t first,
                      std::intptr_t second);
void PostCallLater(std::function<void()> call);

// Makes the message loop end with this exit code. Main thread only.
void PostQuitMessage(int exitCode);

// A periodic WM_TIMER (first parameter: the timer id) to the window. At most
// one WM_TIMER per timer waits in the queue. Main thread only.
void SetTimer(WindowHandle window, std::uintptr_t timerId, std::chrono::milliseconds period);
void KillTimer(WindowHandle window, std::uintptr_t timerId);

// Socket readiness as `message` to the window, with the socket as first
// parameter and event | (error << 16) as second. Only FdRead and FdAccept are
// reported. A mask of 0 stops the events. Main thread only.
void SelectSocketEvents(WindowHandle window, int socket, std::uint32_t message,
                        std::uint32_t eventMask);
// Re-arm a socket's events after a read or an accept. Any thread.
void SocketWasRead(int socket);
void SocketWasAccepted(int socket);

// Calls `onReadable` on the main thread whenever the descriptor is readable
// (level-triggered). Main thread only.
void WatchDescriptor(int descriptor, std::function<void()> onReadable);
// Main thread only.
void UnwatchDescriptor(int descriptor);

// Handles at most one waiting message and returns at once; never sleeps.
// Returns whether one was handled. Any thread: does nothing on others than
// the main thread.
bool PumpOneMessage();

// Waits up to `timeout` for something to handle, then handles what waits.
// Main thread only.
void WaitAndPump(std::chrono::milliseconds timeout);

// Serves sent messages (only those) until `done` returns true; `done` is
// checked whenever the main thread is woken (WakeMainThread). Main thread
// only.
void WaitServingSentMessages(const std::function<bool()>& done);

// Wakes the main thread's waits. Any thread.
void WakeMainThread();

// Runs the message loop until PostQuitMessage; returns its exit code. Main
// thread only.
int RunMessageLoop();

// A descriptor that is readable whenever the message layer has work; a
// foreign event loop watches it and calls PumpOneMessage until it returns
// false. Main thread only.
[[nodiscard]] int WakeDescriptor();

} // namespace velmora::platform
