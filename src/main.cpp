// Velmora's program entry: the command line, the one-copy rule, signals, and
// the shell.
#include "config/MIniU.h"
#include "config/TextRoutines.h"
#include "net/ServiceState.h"
#include "platform/ExecutablePath.h"
#include "platform/MessageLayer.h"
#include "shell/CheckCommands.h"
#include "shell/Desktop.h"
#include "shell/HeadlessFrontEnd.h"
#include "shell/Shell.h"
#include "shell/TrayMain.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <iostream>
#include <malloc.h>
#include <signal.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace velmora;

constexpr std::string_view Version = "1.5";

struct Options
{
    bool Headless = false;
    std::string ListenAddress;
    int ListenPort = -1;
    std::string IniFile;
    shell::TToolOptions Tool;
};

void PrintUsage(std::FILE* out)
{
    std::fputs("Usage: velmora [--headless] [--listen ADDRESS:PORT] [--ini FILE]\n"
               "       velmora --check [--ini FILE]\n"
               "       velmora --explain NAME [TYPE] [--tcp] [--count N] [--raw] [--ini FILE]\n"
               "\n"
               "A small authoritative DNS server answering over UDP and TCP from one INI\n"
               "file (by default velmora.INI beside the program).\n"
               "\n"
               "  --headless              run in the foreground without tray or dialogs\n"
               "  --listen ADDRESS:PORT   listen there instead of 0.0.0.0:53\n"
               "  --ini FILE              read this INI file instead\n"
               "  --check                 list what the server will make of the INI file,\n"
               "                          one FILE:LINE: error|warning|note: text line each;\n"
               "                          exit status 1 with errors, 2 when it cannot be read\n"
               "  --explain NAME [TYPE]   show the steps of the lookup for that question and\n"
               "                          the reply the server would send, as dig writes it;\n"
               "                          TYPE as dig takes it (A by default, MX, TYPE99, 15);\n"
               "                          forwarded names are not sent anywhere\n"
               "    --tcp                 ask over TCP (AXFR always is)\n"
               "    --count N             the request count that rotates address lists (1)\n"
               "    --raw                 print only the reply's bytes in hex\n"
               "  --help                  show this text\n"
               "  --version               show the version\n"
               "\n"
               "Without a display the server runs headless. Signals: HUP re-reads the INI\n"
               "file, USR1 pauses or resumes, TERM and INT end the server.\n",
               out);
}

// Parses ADDRESS:PORT; false when it is not that.
bool ParseListen(std::string_view text, Options& options)
{
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0)
        return false;
    const std::string_view port = text.substr(colon + 1);
    const std::int32_t number = config::StrToIntZero(port);
    if (port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos ||
        number < 0 || number > 65535)
        return false;
    options.ListenAddress = std::string(text.substr(0, colon));
    options.ListenPort = number;
    return true;
}

// Reads the command line; exits for --help, --version and mistakes.
Options ParseCommandLine(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--headless") {
            options.Headless = true;
        } else if (argument == "--listen" && hasValue) {
            if (!ParseListen(argv[++i], options)) {
                std::fprintf(stderr, "velmora: --listen wants ADDRESS:PORT, not '%s'\n", argv[i]);
                std::exit(2);
            }
        } else if (argument == "--ini" && hasValue) {
            options.IniFile = argv[++i];
        } else if (shell::ParseToolOption(argc, argv, i, options.Tool)) {
        } else if (argument == "--help" || argument == "-h") {
            PrintUsage(stdout);
            std::exit(0);
        } else if (argument == "--version") {
            std::printf("Velmora v.%s\n", Version.data());
            std::exit(0);
        } else {
            std::fprintf(stderr, "velmora: unknown option '%s'\n\n", argv[i]);
            PrintUsage(stderr);
            std::exit(2);
        }
    }
    return options;
}

// Only one copy runs per INI file. The claim is an abstract local socket
// named after the file: the system releases it when the process ends in any
// way, so no stale lock can outlive a crash. The socket is kept open (and
// never closed) for the life of the process.
bool ClaimSingleCopy(const std::string& iniFile)
{
    char resolved[PATH_MAX];
    std::string key = iniFile;
    const std::size_t slash = iniFile.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : iniFile.substr(0, slash + 1);
    if (::realpath(folder.c_str(), resolved) != nullptr)
        key = std::string(resolved) + "/" +
              iniFile.substr(slash == std::string::npos ? 0 : slash + 1);

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string name = "velmora:" + key;
    if (name.size() > sizeof address.sun_path - 1)
        name = "velmora:#" + std::to_string(std::hash<std::string>{}(key));
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return true; // cannot tell: let this copy run
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        ::close(socket);
        return errno != EADDRINUSE;
    }
    return true;
}

// Up to the hard limit: a thousand workers each hold a connection.
void RaiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Signals arrive as messages to the main window: HUP the INI check, USR1
// Pause/Resume, TERM and INT Exit. They are blocked before any thread starts,
// so every thread leaves them to the signal descriptor.
sigset_t HandledSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGHUP, SIGUSR1, SIGTERM, SIGINT})
        sigaddset(&signals, signal);
    return signals;
}

void WatchSignals()
{
    const sigset_t signals = HandledSignals();
    const int descriptor = ::signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (descriptor < 0)
        return;
    platform::WatchDescriptor(descriptor, [descriptor] {
        signalfd_siginfo info{};
        while (::read(descriptor, &info, sizeof info) == sizeof info) {
            const platform::WindowHandle window = shell::Shell().MainWnd;
            switch (info.ssi_signo) {
            case SIGHUP:
                platform::PostMessage(window, platform::WmTimer, shell::TimerId, 0);
                break;
            case SIGUSR1:
                platform::PostMessage(window, platform::WmCommand, shell::CmdPauseResume, 0);
                break;
            default:
                platform::PostMessage(window, platform::WmCommand, shell::CmdExit, 0);
                break;
            }
        }
    });
}

void AnnounceListening()
{
    const net::TServiceState& state = net::ServiceState();
    std::printf("Velmora listening on %s:%u\n", state.ListenAddress.c_str(),
                static_cast<unsigned>(state.ListenPort));
    std::fflush(stdout);
}

// Runs the tray front end from its module beside the executable. Returns
// when it cannot: no module, no Qt, or no system tray.
void RunTrayModule(int& argc, char** argv)
{
    const std::string executable = platform::ExecutablePath();
    const std::string path = executable.substr(0, executable.rfind('/') + 1) + TrayModuleName;
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
        return;
    using Entry = bool (*)(int*, char**, void (*)());
    const auto entry = reinterpret_cast<Entry>(::dlsym(module, TrayEntryName));
    if (entry != nullptr)
        entry(&argc, argv, &AnnounceListening);
}

} // namespace

int main(int argc, char** argv)
{
    const sigset_t signals = HandledSignals();
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    // Workers are many and short: a few malloc arenas serve them, and keep
    // the memory flat.
    ::mallopt(M_ARENA_MAX, 2);

    const Options options = ParseCommandLine(argc, argv);
    if (options.Tool.Wanted())
        return shell::RunTool(options.Tool, options.IniFile);
    platform::MarkMainThread();
    if (!options.IniFile.empty())
        config::IniUseFile(options.IniFile);
    net::TServiceState& state = net::ServiceState();
    if (options.ListenPort >= 0) {
        state.ListenAddress = options.ListenAddress;
        state.ListenPort = static_cast<std::uint16_t>(options.ListenPort);
    }
    if (!ClaimSingleCopy(config::IniFileName()))
        return 0;
    RaiseDescriptorLimit();
    WatchSignals();

    if (!options.Headless && shell::DesktopAvailable())
        RunTrayModule(argc, argv);
    // No display or no tray: the server runs headless all the same.
    static shell::THeadlessFrontEnd frontEnd;
    shell::RunShell(frontEnd, &AnnounceListening);
}
