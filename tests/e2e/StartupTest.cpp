// End-to-end tests of what the program says at start-up and on its command
// line: a wrong --listen, a missing INI file, a port it may not bind, the
// help text, and the autostart entry.
#include "ServerProcess.h"
#include "support/common/Printers.h"
#include "support/common/Sockets.h"
#include "support/common/TempFolder.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velmora::e2e {
namespace {

using namespace velmora::test;
// A using-directive is not seen by argument-dependent look-up; this is.
using velmora::test::PrintTo;

namespace fs = std::filesystem;

std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

std::string FileText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs a command through the shell; its exit status, or -1.
int RunCommand(const std::string& command)
{
    const int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HaveCommand(const std::string& name)
{
    return RunCommand("command -v " + name + " >/dev/null 2>&1") == 0;
}

// --- --listen takes a numeric IPv4 address and a port, nothing else -------

struct ListenCase
{
    std::string Label;
    std::string Value;
};

class BadListenTest : public ::testing::TestWithParam<ListenCase>
{
};

TEST_P(BadListenTest, EndsWithStatusTwoAndSaysWhy)
{
    ServerProcess process;
    ASSERT_TRUE(process.Spawn({"--headless", "--listen", GetParam().Value}));
    EXPECT_EQ(process.WaitExit(5000ms), 2);
    EXPECT_EQ(process.Stdout(), "");
    EXPECT_NE(process.Stderr().find("--listen takes a numeric IPv4 address and a port"),
              std::string::npos)
        << process.Stderr();
    EXPECT_NE(process.Stderr().find("'" + GetParam().Value + "'"), std::string::npos)
        << process.Stderr();
}

INSTANTIATE_TEST_SUITE_P(
    Process, BadListenTest,
    ::testing::Values(
        ListenCase{"Ipv6Loopback", "[::1]:5391"}, ListenCase{"Ipv6Bare", "::1:5391"},
        ListenCase{"NumberAbove255", "999.1.1.1:5391"}, ListenCase{"HostName", "localhost:5391"},
        ListenCase{"ShortForm", "127.1:5391"}, ListenCase{"HexForm", "0x7f.0.0.1:5391"},
        ListenCase{"LeadingZero", "127.0.0.01:5391"}, ListenCase{"Blank", " 127.0.0.1:5391"},
        ListenCase{"NoAddress", ":5391"}, ListenCase{"NoPort", "127.0.0.1"},
        ListenCase{"EmptyPort", "127.0.0.1:"}, ListenCase{"PortZero", "127.0.0.1:0"},
        ListenCase{"PortTooBig", "127.0.0.1:65536"}, ListenCase{"PortNotNumber", "127.0.0.1:53a"},
        ListenCase{"PortNegative", "127.0.0.1:-53"}),
    CaseName<ListenCase>);

TEST(ListenTest, PrintsWhatItBound)
{
    TempFolder folder;
    ServerProcess process;
    const std::uint16_t port = FreePort();
    ASSERT_TRUE(process.Spawn({"--headless", "--listen", "127.0.0.1:" + std::to_string(port),
                               "--ini", folder.Path() + "/velmora.INI"}));
    EXPECT_TRUE(process.WaitListening(port)) << process.Stderr();
    EXPECT_EQ(process.Stdout(), "Velmora listening on 127.0.0.1:" + std::to_string(port) + "\n");
    EXPECT_EQ(process.Stop(), 0);
}

// --- A missing INI file is said once, and the server serves all the same --

TEST(MissingIniTest, SaidOnceWithThePath)
{
    TempFolder folder;
    const std::string path = fs::canonical(folder.Path()).string() + "/typo.INI";
    ServerProcess process;
    ASSERT_TRUE(process.StartServing(path)) << process.Stderr();
    const std::string line =
        "Velmora: no INI file at " + path + "; serving with the default settings\n";
    EXPECT_EQ(process.Stderr(), line);

    // The INI check of a hangup finds the file still missing: no second word.
    ASSERT_TRUE(process.Signal(SIGHUP));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(Count(process.Stderr(), "no INI file"), 1u) << process.Stderr();
    EXPECT_EQ(process.Stop(), 0);
}

TEST(MissingIniTest, PresentFileIsNotMentioned)
{
    TempFolder folder;
    ServerProcess process;
    ASSERT_TRUE(process.StartServing(folder.Write("velmora.INI", "[Common Domain Authority]\n")))
        << process.Stderr();
    EXPECT_EQ(process.Stderr(), "");
    EXPECT_EQ(process.Stop(), 0);
}

// --- A port below the unprivileged range without the right to bind it -----

int UnprivilegedPortStart()
{
    std::ifstream file("/proc/sys/net/ipv4/ip_unprivileged_port_start");
    int start = 1024;
    file >> start;
    return start;
}

bool CanBind(std::uint16_t port)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(port);
    const bool bound =
        ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
        errno == EADDRINUSE;
    ::close(socket);
    return bound;
}

TEST(NotPermittedTest, SaysPermissionDeniedAndHowToGrantIt)
{
    const int start = UnprivilegedPortStart();
    if (start <= 1)
        GTEST_SKIP() << "every port may be bound by anyone here";
    const auto port = static_cast<std::uint16_t>(start - 1);
    ServerProcess process;
    // With the right to bind low ports (root), the server runs as nobody.
    const bool asNobody = CanBind(port);
    if (asNobody) {
        const passwd* nobody = ::getpwnam("nobody");
        if (::geteuid() != 0 || nobody == nullptr)
            GTEST_SKIP() << "this user may bind low ports, and cannot run the server as another";
        process.RunAs(nobody->pw_uid, nobody->pw_gid);
    }
    ASSERT_TRUE(process.Spawn(
        {"--headless", "--listen", "127.0.0.1:" + std::to_string(port), "--ini", "/dev/null"}));
    const std::optional<int> status = process.WaitExit(5000ms);
    // 126: the user could not be switched; 127: nobody may not run the
    // binary where it was built.
    if (asNobody && (status == 126 || status == 127))
        GTEST_SKIP() << "the server cannot run as nobody here";
    EXPECT_EQ(status, 1);
    const std::string& errors = process.Stderr();
    EXPECT_NE(errors.find("Velmora Error: Bind failed\n127.0.0.1:" + std::to_string(port) +
                          " (TCP): permission denied"),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("sudo setcap cap_net_bind_service=+ep " +
                          fs::canonical(VELMORA_BINARY).string()),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("--listen 127.0.0.1:5300"), std::string::npos) << errors;
    EXPECT_EQ(process.Stdout(), "");
}

// --- Help ----------------------------------------------------------------

TEST(HelpTest, ListsEveryOptionAndTheExitStatuses)
{
    ServerProcess process;
    ASSERT_TRUE(process.Spawn({"--help"}));
    EXPECT_EQ(process.WaitExit(5000ms), 0);
    for (const std::string option : {"--headless", "--listen ADDRESS:PORT", "--ini FILE",
                                     "--autostart on|off", "--help", "--version", "Exit status"})
        EXPECT_NE(process.Stdout().find(option), std::string::npos) << option;
}

TEST(HelpTest, OptionWithoutValueIsAMistake)
{
    for (const std::string option : {"--listen", "--ini", "--autostart"}) {
        ServerProcess process;
        ASSERT_TRUE(process.Spawn({option}));
        EXPECT_EQ(process.WaitExit(5000ms), 2) << option;
        EXPECT_NE(process.Stderr().find(option + " needs a value"), std::string::npos)
            << process.Stderr();
    }
}

// --- Autostart at login ----------------------------------------------------

// Sets an environment variable for the test's lifetime (the server
// inherits it), and puts the old value back.
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnvironment()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

struct AutostartRun
{
    int Status = -1;
    std::string Stdout;
    std::string Stderr;
};

AutostartRun Autostart(const std::vector<std::string>& arguments)
{
    ServerProcess process;
    AutostartRun run;
    if (!process.Spawn(arguments))
        return run;
    run.Status = process.WaitExit(5000ms).value_or(-1);
    run.Stdout = process.Stdout();
    run.Stderr = process.Stderr();
    return run;
}

TEST(AutostartTest, OnWritesTheEntryAndOffRemovesIt)
{
    TempFolder home;
    const ScopedEnvironment config("XDG_CONFIG_HOME", home.Path().c_str());
    const std::string entry = home.Path() + "/autostart/velmora.desktop";
    // A folder with a blank and a percent sign: both must survive the Exec
    // line's quoting.
    const std::string iniFolder = home.Path() + "/my 100% zone";
    fs::create_directory(iniFolder);

    const AutostartRun on = Autostart(
        {"--autostart", "on", "--listen", "127.0.0.1:5300", "--ini", iniFolder + "/x.INI"});
    EXPECT_EQ(on.Status, 0) << on.Stderr;
    EXPECT_EQ(on.Stdout, "Autostart on: " + entry + " starts " +
                             fs::canonical(VELMORA_BINARY).string() + " at login\n");
    const std::string text = FileText(entry);
    EXPECT_NE(text.find("[Desktop Entry]\nType=Application\nName=Velmora\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\nExec=" + fs::canonical(VELMORA_BINARY).string() +
                        " --listen 127.0.0.1:5300 --ini \"" + fs::canonical(home.Path()).string() +
                        "/my 100%% zone/x.INI\"\n"),
              std::string::npos)
        << text;
    if (HaveCommand("desktop-file-validate")) {
        EXPECT_EQ(RunCommand("desktop-file-validate '" + entry + "'"), 0);
    }

    // On again replaces the entry; off removes it; off again says so.
    EXPECT_EQ(Autostart({"--autostart", "on"}).Status, 0);
    EXPECT_EQ(FileText(entry).find("--listen"), std::string::npos);
    const AutostartRun off = Autostart({"--autostart", "off"});
    EXPECT_EQ(off.Status, 0) << off.Stderr;
    EXPECT_EQ(off.Stdout, "Autostart off: removed " + entry + "\n");
    EXPECT_FALSE(fs::exists(entry));
    const AutostartRun again = Autostart({"--autostart", "off"});
    EXPECT_EQ(again.Status, 0);
    EXPECT_EQ(again.Stdout, "Autostart off: there was no " + entry + "\n");
}

TEST(AutostartTest, WithoutXdgConfigHomeUsesDotConfig)
{
    TempFolder home;
    const ScopedEnvironment config("XDG_CONFIG_HOME", nullptr);
    const ScopedEnvironment user("HOME", home.Path().c_str());
    EXPECT_EQ(Autostart({"--autostart", "on"}).Status, 0);
    EXPECT_TRUE(fs::exists(home.Path() + "/.config/autostart/velmora.desktop"));
    EXPECT_EQ(Autostart({"--autostart", "off"}).Status, 0);
    EXPECT_FALSE(fs::exists(home.Path() + "/.config/autostart/velmora.desktop"));
}

TEST(AutostartTest, UnwritableFolderIsAnErrorWithTheReason)
{
    TempFolder home;
    // A file where the configuration folder should be.
    const std::string blocker = home.Write("config", "");
    const ScopedEnvironment config("XDG_CONFIG_HOME", blocker.c_str());
    const AutostartRun on = Autostart({"--autostart", "on"});
    EXPECT_EQ(on.Status, 1);
    EXPECT_NE(on.Stderr.find("cannot turn autostart on: "), std::string::npos) << on.Stderr;
    EXPECT_NE(on.Stderr.find(blocker), std::string::npos) << on.Stderr;
}

TEST(AutostartTest, OnlyOnOrOff)
{
    const AutostartRun run = Autostart({"--autostart", "yes"});
    EXPECT_EQ(run.Status, 2);
    EXPECT_NE(run.Stderr.find("--autostart takes on or off"), std::string::npos) << run.Stderr;
}

// --- A second copy in tray mode ----------------------------------------------

TEST(SecondCopyTest, InTrayModeAlsoShowsTheBox)
{
    // An installed tree: bin/velmora with a stand-in tray module in
    // lib/velmora/, where the installed program looks for it.
    TempFolder tree;
    fs::create_directories(tree.Path() + "/bin");
    fs::create_directories(tree.Path() + "/lib/velmora");
    const std::string binary = tree.Path() + "/bin/velmora";
    fs::copy_file(VELMORA_BINARY, binary);
    fs::permissions(binary, fs::perms::owner_all);
    fs::copy_file(VELMORA_TRAY_STUB, tree.Path() + "/lib/velmora/velmora-tray.so");
    const std::string ini = tree.Write("velmora.INI", "");
    ServerProcess first;
    ASSERT_TRUE(first.StartServing(ini)) << first.Stderr();

    const std::string box = tree.Path() + "/box.txt";
    const ScopedEnvironment boxFile("VELMORA_TEST_BOX_FILE", box.c_str());
    // Qt's offscreen platform stands for a display.
    const ScopedEnvironment platform("QT_QPA_PLATFORM", "offscreen");
    const std::string text =
        "Velmora is already running for the INI file " + fs::canonical(ini).string();
    for (const bool headless : {true, false}) {
        ServerProcess second;
        second.UseBinary(binary);
        std::vector<std::string> arguments{"--listen", "127.0.0.1:" + std::to_string(FreePort()),
                                           "--ini", ini};
        if (headless)
            arguments.insert(arguments.begin(), "--headless");
        ASSERT_TRUE(second.Spawn(arguments));
        EXPECT_EQ(second.WaitExit(5000ms), 3);
        EXPECT_EQ(second.Stderr(), "Velmora Error: " + text + "\n");
        // Only in tray mode is there a box.
        EXPECT_EQ(fs::exists(box), !headless) << (headless ? "headless" : "tray mode");
    }
    EXPECT_EQ(FileText(box), text);
    EXPECT_EQ(first.Stop(), 0);
}

} // namespace
} // namespace velmora::e2e
