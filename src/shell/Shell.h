// The application shell: the program's hidden main window and its one
// procedure, MainWndProc, that handles menu commands, the one-minute timer,
// the tray icon's mouse messages and the socket events of service control.
// It keeps the menu's Pause/Resume entry, the icon and the tooltip in step
// with the service. Everything here runs on the main thread.
//
// What is shown to the user goes through a front end: the tray and dialogs on
// a desktop, standard error without one.
#pragma once

#include "platform/MessageLayer.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::shell {

inline constexpr std::string_view AppName = "Velmora";
inline constexpr std::string_view MainWindowClass = "Velmora";

// Window messages and menu commands.
constexpr std::uint32_t TrayCallbackMessage = 1025;
constexpr std::uint32_t CmdOptions = 501;
constexpr std::uint32_t CmdPauseResume = 502;
constexpr std::uint32_t CmdExit = 503;
constexpr std::uint32_t CmdAbout = 505;
constexpr std::uintptr_t MouseMove = 512;
constexpr std::uintptr_t MouseLeftDoubleClick = 515;
constexpr std::uintptr_t MouseRightButtonDown = 516;
constexpr std::uintptr_t TimerId = 1;
constexpr std::uint32_t TimerPeriodMilliseconds = 60000;

inline constexpr std::string_view PauseText = "&Pause";
inline constexpr std::string_view ResumeText = "&Resume";
inline constexpr std::string_view ListeningIcon = "MAINICON";
inline constexpr std::string_view PausedIcon = "STOPICON";

enum class TAnswer
{
    Yes,
    No,
    Cancel
};

// What the shell shows to the user.
class TFrontEnd
{
public:
    virtual ~TFrontEnd() = default;
    // An error box with the caption "Velmora Error".
    virtual void ShowError(std::string_view text) = 0;
    // The question "Terminate active Connections" (Yes, No, Cancel; No the
    // default).
    virtual TAnswer AskTerminate() = 0;
    virtual void AddTrayIcon(std::string_view icon, std::string_view tooltip) = 0;
    virtual void SetTooltip(std::string_view tooltip) = 0;
    virtual void SetIcon(std::string_view icon) = 0;
    virtual void SetPauseEntryText(std::string_view text) = 0;
    virtual void RemoveTrayIcon() = 0;
    virtual void PopupMenu() = 0;
    virtual void ShowOptions() = 0;
    virtual void ShowAbout() = 0;
    // Asked before Exit (the menu entry, and TERM and INT, which arrive as
    // it): true when the program may end now. A front end that holds work
    // the user could lose asks first; one without such work lets it end.
    [[nodiscard]] virtual bool MayExit() { return true; }
};

// Tooltip text for a worker count and the shown state: "Velmora (Idle)",
// "Velmora (3)", "Velmora (Paused)", "Velmora (Paused, 3)".
[[nodiscard]] std::string TooltipText(std::uint16_t activeWorkers, bool listening);

// Shell state.
struct TShellState
{
    platform::WindowHandle MainWnd = platform::NoWindow;
    bool ShownListening = true;
    std::uint16_t ShownWorkers = 0;
    TFrontEnd* FrontEnd = nullptr;
};
TShellState& Shell();

// Registers the class "Velmora" and makes the hidden window; on failure shows
// "Register failed" or "Create failed" and returns false.
bool CreateMainWindow();

void ErrorBox(std::string_view text);

// Brings the menu entry and the icon in line with the service state.
void RefreshTrayState();

std::intptr_t MainWndProc(platform::WindowHandle window, std::uint32_t message,
                          std::uintptr_t first, std::intptr_t second);

// Stops the service, removes the icon and ends the process with `exitCode`.
[[noreturn]] void ShutDown(int exitCode = 0);

// Runs the shell: window, timer, icon, service; "Bind failed" when the
// service does not listen. Returns only through ShutDown. `onListening` runs
// once the service listens, then `runLoop` runs the message loop (the message
// layer's own by default).
[[noreturn]] void RunShell(TFrontEnd& frontEnd, void (*onListening)(),
                           int (*runLoop)() = &platform::RunMessageLoop);

} // namespace velmora::shell
