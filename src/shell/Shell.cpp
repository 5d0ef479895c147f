/*
 * Runs the shell: RunShell fills the shared TShellState, makes the hidden window, timer and tray
 * icon, starts the service and hands control to a message loop, ending only through ShutDown.
 * Every message reaches MainWndProc, which first updates the tooltip if the worker count changed
 * and then handles commands, timer ticks, tray clicks and socket events. ShownListening and
 * ShownWorkers hold what the front end last displayed, so the tray changes only on a difference.
 * Setting either to a value that cannot match forces the next update.
 */
#include "shell/Shell.h"

#include "config/IniStore.h"
#include "config/TextRoutines.h"
#include "platform/ExecutablePath.h"
#include "service/ServiceControl.h"
#include "service/ServiceState.h"
#include "shell/BindDiagnosis.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace velmora::shell {

TShellState& Shell()
{
    // A function-local static: one shell state for the process, built on first use.
    static TShellState state;
    return state;
}

std::string TooltipText(std::uint16_t activeWorkers, bool listening)
{
    std::string state = config::IntToText(activeWorkers);
    // Examples: (0, true) gives "Velmora (Idle)", (3, false) gives "Velmora (Paused, 3)".
    if (state == "0")
        state = listening ? "Idle" : "Paused";
    else if (!listening)
        state = "Paused, " + state;
    return std::string(AppName) + " (" + state + ")";
}

bool CreateMainWindow()
{
    TShellState& shell = Shell();
    shell.MainWnd = platform::NoWindow;
    platform::RegisterWindowClass(MainWindowClass, &MainWndProc);
    // Success is checked by asking for the class after registering it.
    if (!platform::IsWindowClassRegistered(MainWindowClass)) {
        ErrorBox("Register failed");
        return false;
    }
    shell.MainWnd = platform::CreateHiddenWindow(MainWindowClass);
    if (shell.MainWnd == platform::NoWindow) {
        ErrorBox("Create failed");
        return false;
    }
    return true;
}

void ErrorBox(std::string_view text)
{
    if (Shell().FrontEnd != nullptr)
        Shell().FrontEnd->ShowError(text);
}

void RefreshTrayState()
{
    TShellState& shell = Shell();
    const bool listening = service::IsListening();
    if (listening == shell.ShownListening)
        return;
    shell.ShownListening = listening;
    shell.FrontEnd->SetPauseEntryText(listening ? PauseText : ResumeText);
    shell.FrontEnd->SetIcon(listening ? ListeningIcon : PausedIcon);
    // A count no real one equals: the next message rebuilds the tooltip.
    shell.ShownWorkers = static_cast<std::uint16_t>(~service::ActiveWorkerCount());
}

namespace {

void PauseOrResume()
{
    // Paused: resume. Listening and idle: stop without asking. Busy workers: the answer picks
    // StopService's argument, and Cancel keeps serving.
    if (!service::IsListening()) {
        service::StartService();
    } else if (service::ActiveWorkerCount() == 0) {
        service::StopService(true);
    } else {
        switch (Shell().FrontEnd->AskTerminate()) {
        case TAnswer::Yes:
            service::StopService(true);
            break;
        case TAnswer::No:
            service::StopService(false);
            break;
        case TAnswer::Cancel:
            break;
        }
    }
    RefreshTrayState();
}

// Tooltip upkeep, before every message: the tooltip follows the count.
void UpdateTooltip()
{
    TShellState& shell = Shell();
    const std::uint16_t workers = service::ActiveWorkerCount();
    if (workers == shell.ShownWorkers)
        return;
    shell.FrontEnd->SetTooltip(TooltipText(workers, shell.ShownListening));
    shell.ShownWorkers = workers;
}

} // namespace

std::intptr_t MainWndProc(platform::WindowHandle window, std::uint32_t message,
                          std::uintptr_t first, std::intptr_t second)
{
    TShellState& shell = Shell();
    // Runs for every message, so even a tray MouseMove, which no case acts on, brings the tooltip
    // up to date.
    UpdateTooltip();
    switch (message) {
    case platform::WmDestroy:
        // ShutDown never returns, so control never reaches the command case from here.
        ShutDown();
    case platform::WmCommand:
        // Only the low 16 bits of `first` hold the command number.
        switch (first & 0xFFFF) {
        case CmdOptions:
            shell.FrontEnd->ShowOptions();
            break;
        case CmdPauseResume:
            PauseOrResume();
            break;
        case CmdExit:
            if (shell.FrontEnd->MayExit())
                ShutDown();
            break;
        case CmdAbout:
            shell.FrontEnd->ShowAbout();
            break;
        default:
            break;
        }
        return 0;
    case platform::WmTimer:
        // Each timer tick reloads settings only when the INI file changed, then lets the tray
        // follow the resulting service state.
        if (config::IniChanged()) {
            service::ReloadIfListening();
            RefreshTrayState();
        }
        return 0;
    case TrayCallbackMessage:
        if (static_cast<std::uintptr_t>(second) == MouseLeftDoubleClick)
            platform::PostMessage(window, platform::WmCommand, CmdOptions, second);
        else if (static_cast<std::uintptr_t>(second) == MouseRightButtonDown)
            shell.FrontEnd->PopupMenu();
        return 0;
    case service::SocketEventMessage:
        // `second` is split into its low and high 16-bit halves for the handler.
        service::HandleSocketEvent(message, static_cast<int>(first),
                                   static_cast<std::uint32_t>(second) & 0xFFFF,
                                   (static_cast<std::uint32_t>(second) >> 16) & 0xFFFF);
        return 0;
    default:
        return 0;
    }
}

void ShutDown(int exitCode)
{
    TShellState& shell = Shell();
    // The timer and service stop before the icon is removed and the quit is posted.
    platform::KillTimer(shell.MainWnd, TimerId);
    service::ServiceShutdown();
    if (shell.FrontEnd != nullptr)
        shell.FrontEnd->RemoveTrayIcon();
    platform::PostQuitMessage(exitCode);
    // Workers of a pause that did not stop them may still run: end at once,
    // without running destructors under their feet.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(exitCode);
}

void RunShell(TFrontEnd& frontEnd, void (*onListening)(), int (*runLoop)())
{
    TShellState& shell = Shell();
    shell.FrontEnd = &frontEnd;
    shell.ShownWorkers = 0;
    // A window failure ends the process with exit code 1 after its error box.
    if (!CreateMainWindow())
        ShutDown(1);
    platform::SetTimer(shell.MainWnd, TimerId, std::chrono::milliseconds(TimerPeriodMilliseconds));
    frontEnd.AddTrayIcon(ListeningIcon, AppName);
    frontEnd.SetPauseEntryText(PauseText);
    // Differs from the starting count of 0, so the first message builds the tooltip.
    shell.ShownWorkers = 0xFFFF;
    service::ServiceStartup(shell.MainWnd);
    // The opposite of the real state, so RefreshTrayState sees a change and sets the menu entry
    // and icon.
    shell.ShownListening = !service::IsListening();
    RefreshTrayState();
    if (!service::IsListening()) {
        // The address that could not be opened; the first one when the
        // service could not even try.
        const service::TServiceState& state = service::ServiceState();
        service::TListenAddress failed = state.BindFailure;
        if (failed.Address.empty() && !state.ListenAddresses.empty())
            failed = state.ListenAddresses.front();
        ErrorBox(BindFailureText(failed.Address, failed.Port, platform::ExecutablePath()));
        ShutDown(1);
    }
    if (onListening != nullptr)
        onListening();
    // The loop's return value becomes the exit code.
    ShutDown(runLoop());
}

} // namespace velmora::shell
