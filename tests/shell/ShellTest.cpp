// The shell's logic without a display: the tooltip texts, keeping the menu
// entry, icon and tooltip in step with the service, and MainWndProc's handling
// of menu commands, tray clicks, the timer and socket events.
//
// A recording front end stands in for the tray. The service really listens,
// on 127.0.0.1 and a free port, with the main window as its event window, so
// that Pause/Resume meets real workers held by open TCP connections. The test
// program's own main thread is the message layer's main thread. ShutDown ends
// the process and is never reached (no Exit command, no WM_DESTROY).
#include "shell/Shell.h"

#include "config/AuthoritySettings.h"
#include "config/IniStore.h"
#include "platform/MainThread.h"
#include "platform/MessageLayer.h"
#include "service/ServiceControl.h"
#include "service/ServiceState.h"
#include "support/common/Notation.h"
#include "support/common/Printers.h"
#include "support/common/Sockets.h"
#include "support/config/TempIni.h"
#include "support/platform/MessagePump.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace velmora::shell {
namespace {

using velmora::test::CaseName;
using velmora::test::FreePort;
using velmora::test::IniWithSerial;
using velmora::test::PumpFor;
using velmora::test::PumpUntil;

using namespace std::chrono_literals;

using velmora::test::PrintTo;
using Calls = std::vector<std::string>;

constexpr std::uint32_t WmNull = 0;
constexpr std::uintptr_t WmMouseMove = 512;

// Records every call in order; answers the question with NextAnswer.
class RecordingFrontEnd final : public TFrontEnd
{
public:
    Calls Recorded;
    std::string Tooltip;
    TAnswer NextAnswer = TAnswer::Cancel;

    void ShowError(std::string_view text) override { Record("ShowError", text); }
    TAnswer AskTerminate() override
    {
        Record("AskTerminate");
        return NextAnswer;
    }
    void AddTrayIcon(std::string_view icon, std::string_view tooltip) override
    {
        Record("AddTrayIcon", std::string(icon) + ", " + std::string(tooltip));
    }
    void SetTooltip(std::string_view tooltip) override
    {
        Tooltip = std::string(tooltip);
        Record("SetTooltip", tooltip);
    }
    void SetIcon(std::string_view icon) override { Record("SetIcon", icon); }
    void SetPauseEntryText(std::string_view text) override { Record("SetPauseEntryText", text); }
    void RemoveTrayIcon() override { Record("RemoveTrayIcon"); }
    void PopupMenu() override { Record("PopupMenu"); }
    void ShowOptions() override { Record("ShowOptions"); }
    void ShowAbout() override { Record("ShowAbout"); }

    // The calls since the last Take.
    Calls Take() { return std::exchange(Recorded, {}); }

private:
    void Record(std::string_view name, std::optional<std::string_view> argument = std::nullopt)
    {
        std::string call(name);
        if (argument)
            call += "(" + std::string(*argument) + ")";
        Recorded.push_back(std::move(call));
    }
};

constexpr std::int32_t BaseSerial = 2024010101;

// A DNS query for www.example.com A with ID 0x4711, without a length prefix.
const std::string Query = test::Wire("47 11 01 00 00 01 00 00 00 00 00 00"
                                     "03 'www' 07 'example' 03 'com' 00 00 01 00 01");

sockaddr_in ServerAddress()
{
    return test::Loopback(service::ServiceState().ListenAddresses.front().Port);
}

bool Readable(int socket)
{
    pollfd entry{socket, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1;
}

// A client socket; closes itself.
class Client
{
public:
    explicit Client(int type) : socket_(::socket(AF_INET, type, 0)) {}

    int Socket() const { return socket_.Handle; }
    void Close()
    {
        if (socket_.Handle >= 0)
            ::close(socket_.Handle);
        socket_.Handle = -1;
    }

    // What arrives within the limit while the main thread keeps serving;
    // nullopt when nothing does, "" when the peer closed the connection.
    std::optional<std::string> Receive(std::chrono::milliseconds limit = 5000ms)
    {
        if (!PumpUntil([this] { return Readable(socket_.Handle); }, limit))
            return std::nullopt;
        std::string buffer(2048, '\0');
        const ssize_t count = ::recv(socket_.Handle, buffer.data(), buffer.size(), 0);
        buffer.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
        return buffer;
    }

private:
    test::OwnedSocket socket_;
};

// Everything the tests share: the INI file, the front end, the main window
// and the listening service.
class ShellEnvironment : public ::testing::Environment
{
public:
    static test::TempIni* Ini;
    static RecordingFrontEnd* FrontEnd;

    void SetUp() override
    {
        Ini = new test::TempIni(IniWithSerial(BaseSerial));
        FrontEnd = new RecordingFrontEnd;
        Shell().FrontEnd = FrontEnd;
        service::ServiceState().ListenAddresses = {{"127.0.0.1", FreePort()}};
        ASSERT_TRUE(CreateMainWindow());
        service::ServiceStartup(Shell().MainWnd);
        ASSERT_TRUE(service::IsListening())
            << "port " << service::ServiceState().ListenAddresses.front().Port;
    }

    void TearDown() override
    {
        service::ServiceShutdown();
        platform::DestroyWindow(Shell().MainWnd);
        Shell().FrontEnd = nullptr;
        delete FrontEnd;
        delete Ini;
    }
};

test::TempIni* ShellEnvironment::Ini = nullptr;
RecordingFrontEnd* ShellEnvironment::FrontEnd = nullptr;

std::intptr_t Send(std::uint32_t message, std::uintptr_t first = 0, std::intptr_t second = 0)
{
    return platform::SendMessage(Shell().MainWnd, message, first, second);
}

// Each case starts listening, with no worker, the settings of the base INI
// text loaded, and menu, icon and tooltip showing that; it records from
// there.
class ShellFixture : public ::testing::Test
{
protected:
    RecordingFrontEnd& FrontEnd = *ShellEnvironment::FrontEnd;

    void SetUp() override
    {
        service::StartService();
        ASSERT_TRUE(service::IsListening());
        ASSERT_TRUE(PumpUntil([] { return service::ActiveWorkerCount() == 0; }));
        WriteIni(IniWithSerial(BaseSerial));
        service::ReloadIfListening();
        ASSERT_EQ(config::CurrentAuthoritySettings()->Serial, BaseSerial);
        ASSERT_FALSE(config::IniChanged());
        Shell().ShownListening = false;
        RefreshTrayState();
        (void)Send(WmNull);
        PumpFor(20ms);
        ASSERT_EQ(FrontEnd.Tooltip, "Velmora (Idle)");
        FrontEnd.NextAnswer = TAnswer::Cancel;
        (void)FrontEnd.Take();
    }

    void TearDown() override
    {
        (void)Send(WmNull);
        PumpFor(10ms);
        (void)FrontEnd.Take();
    }

    // Rewrites the INI file as another program would, with a time stamp that
    // no earlier write had (file times are coarser than quick rewrites).
    static void WriteIni(const std::string& text)
    {
        static int writes = 0;
        ShellEnvironment::Ini->Write(text);
        std::filesystem::last_write_time(ShellEnvironment::Ini->Path(),
                                         std::filesystem::file_time_type::clock::now() +
                                             std::chrono::seconds(++writes));
    }

    static std::int32_t LoadedSerial() { return config::CurrentAuthoritySettings()->Serial; }

    // Opens a TCP connection without sending anything, so that the worker
    // that takes it waits; returns once it counts as active.
    static void HoldWorker(Client& client)
    {
        const sockaddr_in address = ServerAddress();
        ASSERT_EQ(
            ::connect(client.Socket(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
            0);
        // The worker counts itself in before it accepts; wait until it has
        // taken the connection, so that closing the listener cannot drop it.
        ASSERT_TRUE(PumpUntil(
            [] { return service::ActiveWorkerCount() == 1 && AcceptQueueLength() == 0; }));
    }

    // Connections waiting in the TCP listener's queue.
    static std::uint32_t AcceptQueueLength()
    {
        tcp_info info{};
        socklen_t length = sizeof info;
        if (::getsockopt(service::ServiceState().Listeners.front().TcpListener, IPPROTO_TCP,
                         TCP_INFO, &info, &length) != 0)
            return 0;
        return info.tcpi_unacked;
    }
};

// ---------------------------------------------------------------------------
// Tooltip texts

struct TooltipCase
{
    const char* Name;
    std::uint16_t Workers;
    bool Listening;
    const char* Expected;
};

class TooltipTextTest : public ::testing::TestWithParam<TooltipCase>
{
};

TEST_P(TooltipTextTest, NamesTheStateAndTheCount)
{
    const TooltipCase& c = GetParam();
    const std::string text = TooltipText(c.Workers, c.Listening);
    EXPECT_EQ(text, c.Expected);
    // The tray's tooltip field holds 63 characters and the NUL.
    EXPECT_LT(text.size(), 64u);
}

const TooltipCase TooltipCases[] = {
    {"IdleWhileListening", 0, true, "Velmora (Idle)"},
    {"PausedWithoutWorkers", 0, false, "Velmora (Paused)"},
    {"OneWorker", 1, true, "Velmora (1)"},
    {"ThreeWorkers", 3, true, "Velmora (3)"},
    {"PausedWithWorkers", 3, false, "Velmora (Paused, 3)"},
    {"MostWorkersListening", 65535, true, "Velmora (65535)"},
    {"LongestTooltip", 65535, false, "Velmora (Paused, 65535)"},
};

INSTANTIATE_TEST_SUITE_P(States, TooltipTextTest, ::testing::ValuesIn(TooltipCases),
                         CaseName<TooltipCase>);

// ---------------------------------------------------------------------------
// RefreshTrayState

struct RefreshCase
{
    const char* Name;
    bool ShownListening;
    bool Listening;
    Calls Expected;          // front-end calls of the refresh
    std::string NextTooltip; // tooltip set by the next message; "" for none
};

class RefreshTrayStateTest : public ShellFixture, public ::testing::WithParamInterface<RefreshCase>
{
};

TEST_P(RefreshTrayStateTest, ShowsTheServiceStateAndRebuildsTheTooltipOnlyOnChange)
{
    const RefreshCase& c = GetParam();
    if (!c.Listening)
        service::StopService(true);
    Shell().ShownListening = c.ShownListening;
    Shell().ShownWorkers = 0;

    RefreshTrayState();

    EXPECT_EQ(FrontEnd.Take(), c.Expected);
    EXPECT_EQ(Shell().ShownListening, c.Listening);
    // After a change the shown count is the complement of the real one (0),
    // so the next message rebuilds the tooltip with the new state word.
    EXPECT_EQ(Shell().ShownWorkers, c.Expected.empty() ? 0 : 0xFFFF);

    (void)Send(WmNull);
    EXPECT_EQ(FrontEnd.Take(),
              c.NextTooltip.empty() ? Calls{} : Calls{"SetTooltip(" + c.NextTooltip + ")"});
}

const RefreshCase RefreshCases[] = {
    {"ToPaused",
     true,
     false,
     {"SetPauseEntryText(&Resume)", "SetIcon(STOPICON)"},
     "Velmora (Paused)"},
    {"ToListening",
     false,
     true,
     {"SetPauseEntryText(&Pause)", "SetIcon(MAINICON)"},
     "Velmora (Idle)"},
    {"UnchangedListening", true, true, {}, ""},
    {"UnchangedPaused", false, false, {}, ""},
};

INSTANTIATE_TEST_SUITE_P(Transitions, RefreshTrayStateTest, ::testing::ValuesIn(RefreshCases),
                         CaseName<RefreshCase>);

// ---------------------------------------------------------------------------
// Menu commands and tray clicks

struct MessageCase
{
    const char* Name;
    std::uint32_t Message;
    std::uintptr_t First;
    std::intptr_t Second;
    Calls Direct;    // calls while the message is handled
    Calls AfterPump; // calls of the messages it posted
};

class MainWndProcTest : public ShellFixture, public ::testing::WithParamInterface<MessageCase>
{
};

TEST_P(MainWndProcTest, DispatchesToTheFrontEnd)
{
    const MessageCase& c = GetParam();
    EXPECT_EQ(Send(c.Message, c.First, c.Second), 0);
    EXPECT_EQ(FrontEnd.Take(), c.Direct);
    PumpFor(30ms);
    EXPECT_EQ(FrontEnd.Take(), c.AfterPump);
    // No command here touches the service.
    EXPECT_TRUE(service::IsListening());
    EXPECT_TRUE(Shell().ShownListening);
}

const MessageCase MessageCases[] = {
    {"OptionsCommand", platform::WmCommand, CmdOptions, 0, {"ShowOptions"}, {}},
    {"AboutCommand", platform::WmCommand, CmdAbout, 0, {"ShowAbout"}, {}},
    // Only the low 16 bits name the command (the high ones tell its source).
    {"CommandWithNotificationBits", platform::WmCommand, 0x10000 | CmdAbout, 0, {"ShowAbout"}, {}},
    {"SeparatorIdIsNoCommand", platform::WmCommand, 504, 0, {}, {}},
    {"UnknownCommandId", platform::WmCommand, 4711, 0, {}, {}},
    {"CommandIdZero", platform::WmCommand, 0, 0, {}, {}},
    // A double click is posted on as the Options command.
    {"TrayDoubleClick", TrayCallbackMessage, 0, 515, {}, {"ShowOptions"}},
    {"TrayRightButtonDown", TrayCallbackMessage, 0, 516, {"PopupMenu"}, {}},
    {"TrayMouseMove", TrayCallbackMessage, 0, WmMouseMove, {}, {}},
    {"UnknownMessage", 0x0401, 1, 2, {}, {}},
};

INSTANTIATE_TEST_SUITE_P(Messages, MainWndProcTest, ::testing::ValuesIn(MessageCases),
                         CaseName<MessageCase>);

// ---------------------------------------------------------------------------
// The timer: the INI change check

struct TimerCase
{
    const char* Name;
    bool ServiceListens; // the shell shows "paused" in every case
    bool RewriteFile;
    bool Reloads;
    Calls Expected;
};

class TimerTest : public ShellFixture, public ::testing::WithParamInterface<TimerCase>
{
};

TEST_P(TimerTest, ReloadsAChangedFileWhileListening)
{
    const TimerCase& c = GetParam();
    constexpr std::int32_t NewSerial = 2024020202;
    // Pause through the menu; a case that listens resumes behind the shell's
    // back, so that a refresh shows in the menu and icon.
    (void)Send(platform::WmCommand, CmdPauseResume);
    ASSERT_FALSE(service::IsListening());
    if (c.ServiceListens)
        service::StartService();
    (void)Send(WmNull);
    (void)FrontEnd.Take();
    if (c.RewriteFile)
        WriteIni(IniWithSerial(NewSerial));

    EXPECT_EQ(Send(platform::WmTimer, TimerId), 0);

    EXPECT_EQ(FrontEnd.Take(), c.Expected);
    EXPECT_EQ(LoadedSerial(), c.Reloads ? NewSerial : BaseSerial);
    EXPECT_EQ(config::IniChanged(), c.RewriteFile && !c.Reloads);

    // Resume (or pause and resume) through the menu: the settings are loaded
    // from the file as it now stands.
    if (service::IsListening())
        (void)Send(platform::WmCommand, CmdPauseResume);
    (void)Send(platform::WmCommand, CmdPauseResume);
    EXPECT_TRUE(service::IsListening());
    EXPECT_EQ(LoadedSerial(), c.RewriteFile ? NewSerial : BaseSerial);
}

const TimerCase TimerCases[] = {
    {"UnchangedFileDoesNothing", true, false, false, {}},
    {"ChangedFileReloadsAndRefreshes",
     true,
     true,
     true,
     {"SetPauseEntryText(&Pause)", "SetIcon(MAINICON)"}},
    {"ChangedFileWhilePausedWaitsForResume", false, true, false, {}},
};

INSTANTIATE_TEST_SUITE_P(IniCheck, TimerTest, ::testing::ValuesIn(TimerCases), CaseName<TimerCase>);

TEST_F(ShellFixture, TimerOfAnyIdentifierChecksTheFile)
{
    WriteIni(IniWithSerial(BaseSerial + 1));
    EXPECT_EQ(Send(platform::WmTimer, 77), 0);
    EXPECT_EQ(LoadedSerial(), BaseSerial + 1);
    EXPECT_FALSE(config::IniChanged());
}

// ---------------------------------------------------------------------------
// Pause and Resume

TEST_F(ShellFixture, PauseWithoutWorkersAsksNothingAndResumeListensAgain)
{
    EXPECT_EQ(Send(platform::WmCommand, CmdPauseResume), 0);
    EXPECT_FALSE(service::IsListening());
    EXPECT_EQ(FrontEnd.Take(), (Calls{"SetPauseEntryText(&Resume)", "SetIcon(STOPICON)"}));
    (void)Send(WmNull);
    EXPECT_EQ(FrontEnd.Take(), (Calls{"SetTooltip(Velmora (Paused))"}));

    // Nothing answers while paused.
    Client refused(SOCK_STREAM);
    const sockaddr_in address = ServerAddress();
    EXPECT_NE(
        ::connect(refused.Socket(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
        0);

    EXPECT_EQ(Send(platform::WmCommand, CmdPauseResume), 0);
    EXPECT_TRUE(service::IsListening());
    EXPECT_EQ(FrontEnd.Take(), (Calls{"SetPauseEntryText(&Pause)", "SetIcon(MAINICON)"}));
    (void)Send(WmNull);
    EXPECT_EQ(FrontEnd.Take(), (Calls{"SetTooltip(Velmora (Idle))"}));
}

struct PauseCase
{
    const char* Name;
    TAnswer Choice;
    bool ListeningAfter;
    Calls AfterCommand;
    std::uint16_t ShownWorkersAfter;
    std::string TooltipAfter; // after the next message
    bool ClientGetsReply;     // the held connection's request is still served
    std::string FinalTooltip; // once the worker has ended
};

class PauseWithWorkersTest : public ShellFixture, public ::testing::WithParamInterface<PauseCase>
{
};

TEST_P(PauseWithWorkersTest, AsksWhetherToTerminate)
{
    const PauseCase& c = GetParam();
    Client client(SOCK_STREAM);
    HoldWorker(client);
    (void)Send(WmNull);
    ASSERT_EQ(FrontEnd.Take(), (Calls{"SetTooltip(Velmora (1))"}));
    FrontEnd.NextAnswer = c.Choice;

    EXPECT_EQ(Send(platform::WmCommand, CmdPauseResume), 0);

    EXPECT_EQ(FrontEnd.Take(), c.AfterCommand);
    EXPECT_EQ(service::IsListening(), c.ListeningAfter);
    EXPECT_EQ(Shell().ShownWorkers, c.ShownWorkersAfter);
    (void)Send(WmNull);
    EXPECT_EQ(FrontEnd.Tooltip, c.TooltipAfter);

    // The client now sends its request on the held connection.
    std::string framed = test::Wire("00") + static_cast<char>(Query.size()) + Query;
    (void)::send(client.Socket(), framed.data(), framed.size(), MSG_NOSIGNAL);
    const std::optional<std::string> reply = client.Receive();
    ASSERT_TRUE(reply.has_value()) << "neither a reply nor the connection's end arrived";
    if (c.ClientGetsReply) {
        ASSERT_GE(reply->size(), 4u);
        // Length prefix, then the request's ID.
        EXPECT_EQ(test::Hex(reply->substr(2, 2)), "47 11");
    } else {
        EXPECT_EQ(*reply, "") << test::Hex(*reply);
    }

    client.Close();
    ASSERT_TRUE(PumpUntil([] { return service::ActiveWorkerCount() == 0; }));
    (void)Send(WmNull);
    EXPECT_EQ(FrontEnd.Tooltip, c.FinalTooltip);
}

const PauseCase PauseCases[] = {
    {"CancelKeepsListening",
     TAnswer::Cancel,
     true,
     {"AskTerminate"},
     1,
     "Velmora (1)",
     true,
     "Velmora (Idle)"},
    {"NoPausesWhileTheWorkerFinishes",
     TAnswer::No,
     false,
     {"AskTerminate", "SetPauseEntryText(&Resume)", "SetIcon(STOPICON)"},
     0xFFFE,
     "Velmora (Paused, 1)",
     true,
     "Velmora (Paused)"},
    {"YesTerminatesTheWorker",
     TAnswer::Yes,
     false,
     {"AskTerminate", "SetPauseEntryText(&Resume)", "SetIcon(STOPICON)"},
     0xFFFF,
     "Velmora (Paused)",
     false,
     "Velmora (Paused)"},
};

INSTANTIATE_TEST_SUITE_P(Answers, PauseWithWorkersTest, ::testing::ValuesIn(PauseCases),
                         CaseName<PauseCase>);

// ---------------------------------------------------------------------------
// Socket events

TEST_F(ShellFixture, SocketEventsReachServiceControl)
{
    const std::uint32_t requestsBefore = service::ServiceState().RequestCount;
    Client client(SOCK_DGRAM);
    const sockaddr_in address = ServerAddress();
    ASSERT_EQ(::sendto(client.Socket(), Query.data(), Query.size(), 0,
                       reinterpret_cast<const sockaddr*>(&address), sizeof address),
              static_cast<ssize_t>(Query.size()));

    const std::optional<std::string> reply = client.Receive();
    ASSERT_TRUE(reply.has_value()) << "no reply to a UDP query";
    ASSERT_GE(reply->size(), 12u);
    EXPECT_EQ(test::Hex(reply->substr(0, 2)), "47 11");
    EXPECT_EQ(service::ServiceState().RequestCount, requestsBefore + 1);
}

TEST_F(ShellFixture, SocketEventWithAnErrorStartsNoWorker)
{
    const std::uint32_t requestsBefore = service::ServiceState().RequestCount;
    // An acceptance event whose high half reports an error.
    const std::intptr_t acceptWithError = platform::FdAccept | (10053 << 16);
    EXPECT_EQ(
        Send(service::SocketEventMessage,
             static_cast<std::uintptr_t>(service::ServiceState().Listeners.front().TcpListener),
             acceptWithError),
        0);
    PumpFor(50ms);
    EXPECT_EQ(service::ActiveWorkerCount(), 0);
    EXPECT_EQ(service::ServiceState().RequestCount, requestsBefore);
}

} // namespace
} // namespace velmora::shell

int main(int argc, char** argv)
{
    // The program is linked with the Qt front end; keep any Qt use off screen.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    velmora::platform::MarkMainThread();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new velmora::shell::ShellEnvironment);
    return RUN_ALL_TESTS();
}
