// Velmora's program entry: the command line, the one-copy rule, signals, and
// the shell.
#include "config/IniLocation.h"
#include "config/IniStore.h"
#include "config/TextRoutines.h"
#include "net/SocketLayer.h"
#include "platform/ConfigFolder.h"
#include "platform/ExecutablePath.h"
#include "platform/MainThread.h"
#include "platform/MessageLayer.h"
#include "service/ServiceState.h"
#include "shell/Autostart.h"
#include "shell/CheckCommands.h"
#include "shell/Desktop.h"
#include "shell/HeadlessFrontEnd.h"
#include "shell/Shell.h"
#include "shell/TrayMain.h"
#include "shell/Version.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <malloc.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace velmora;

struct Options
{
    bool Headless = false;
    // The --listen values in the order given, repeats dropped; empty: the
    // service's default addresses.
    std::vector<service::TListenAddress> Listen;
    std::string IniFile;
    std::string Autostart; // "on" or "off" when asked
    shell::TToolOptions Tool;
};

// Exit statuses: 0 after Exit or a signal to end, 1 when the server cannot
// start (the error says why), 2 for a mistake on the command line, 3 when
// another copy already serves the same INI file.
constexpr int ExitStartFailed = 1;
constexpr int ExitUsage = 2;
constexpr int ExitAlreadyRunning = 3;

void PrintUsage(std::FILE* out)
{
    std::fputs("Usage: velmora [--headless] [--listen ADDRESS:PORT]... [--ini FILE]\n"
               "       velmora --autostart on|off [--listen ADDRESS:PORT]... [--ini FILE]\n"
               "       velmora --check [--ini FILE]\n"
               "       velmora --explain NAME [TYPE] [--tcp] [--count N] [--raw] [--ini FILE]\n"
               "\n"
               "A small authoritative DNS server answering over UDP and TCP from one INI\n"
               "file, by default the program's path with the extension .INI (velmora.INI\n"
               "beside the program); an installed program without that file reads\n"
               "$XDG_CONFIG_HOME/velmora/velmora.INI, made from the sample at the first start.\n"
               "\n"
               "  --headless              run in the foreground without tray or dialogs\n"
               "  --listen ADDRESS:PORT   listen there instead of 0.0.0.0:53 and [::]:53;\n"
               "                          ADDRESS is a numeric IPv4 address, or an IPv6\n"
               "                          address in brackets ([::1]:53, [fe80::1%eth0]:53),\n"
               "                          PORT 1 to 65535; give it again for more addresses\n"
               "  --ini FILE              read this INI file instead\n"
               "  --autostart on|off      start the tray program at login (with the --listen\n"
               "                          and --ini given here; without --listen on\n"
               "                          127.0.0.1:53 and [::1]:53, this machine only) or\n"
               "                          stop doing so: writes or removes an entry in\n"
               "                          $XDG_CONFIG_HOME/autostart\n"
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
               "  --help, -h              show this text\n"
               "  --version               show the version\n"
               "\n"
               "With a display the program shows a tray icon; without one, or with\n"
               "--headless, errors go to standard error. Signals: HUP re-reads the INI\n"
               "file, USR1 pauses or resumes, TERM and INT end the server.\n"
               "Exit status: 0 after Exit, 1 when the server cannot start, 2 for a wrong\n"
               "command line, 3 when another copy already serves the same INI file.\n",
               out);
}

[[noreturn]] void UsageError(const std::string& message)
{
    std::fprintf(stderr, "velmora: %s\n", message.c_str());
    std::fprintf(stderr, "Try 'velmora --help' for the options.\n");
    std::exit(ExitUsage);
}

// A decimal port from 1 to 65535; 0 when the text is not one.
std::uint16_t ParsePort(std::string_view text)
{
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string_view::npos)
        return 0;
    const std::int32_t number = config::StrToIntZero(text);
    return number >= 1 && number <= 65535 ? static_cast<std::uint16_t>(number) : 0;
}

// A numeric IPv6 address with an optional scope ("fe80::1%eth0"), written
// back in its canonical form; empty when it is not one. The scope must only
// look like an interface name or number here: whether the interface exists
// is for the bind to tell.
std::string CanonicalIpv6(std::string_view text)
{
    const std::size_t percent = text.find('%');
    const std::string address(text.substr(0, percent));
    in6_addr parsed{};
    if (address.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos ||
        ::inet_pton(AF_INET6, address.c_str(), &parsed) != 1)
        return {};
    char canonical[INET6_ADDRSTRLEN];
    ::inet_ntop(AF_INET6, &parsed, canonical, sizeof canonical);
    if (percent == std::string_view::npos)
        return canonical;
    const std::string_view scope = text.substr(percent + 1);
    if (scope.empty() || scope.size() >= IF_NAMESIZE ||
        scope.find_first_of(" \t\n/%[]:") != std::string_view::npos)
        return {};
    return std::string(canonical) + "%" + std::string(scope);
}

// The --listen value to suggest for an IPv6 address written without
// brackets: "::1:5391" is most likely ::1 and port 5391, "fd00::1" the
// address alone on port 53.
std::string BracketedHint(std::string_view text)
{
    const std::size_t colon = text.rfind(':');
    if (colon != std::string_view::npos && ParsePort(text.substr(colon + 1)) != 0 &&
        !CanonicalIpv6(text.substr(0, colon)).empty())
        return "[" + std::string(text.substr(0, colon)) + "]" + std::string(text.substr(colon));
    if (!CanonicalIpv6(text).empty())
        return "[" + std::string(text) + "]:53";
    return "[::1]:53";
}

// Parses ADDRESS:PORT: ADDRESS a numeric IPv4 address exactly as inet_pton
// reads it (four decimal numbers 0 to 255, no leading zeros), or a numeric
// IPv6 address in brackets, perhaps with a scope; PORT a decimal number from
// 1 to 65535. Gives the empty text and fills `where` with the address's
// canonical form, or gives the usage error: the service would take anything
// else for the any address, so a host name must not get this far.
std::string ParseListen(std::string_view text, service::TListenAddress& where)
{
    const std::string general =
        "--listen takes a numeric IPv4 address and a port from 1 to 65535, like "
        "127.0.0.1:5300, or an IPv6 address in brackets, like [::1]:5300; not '" +
        std::string(text) + "' (host names are not served)";
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return general;
    std::string_view address = text.substr(0, colon);
    const std::uint16_t port = ParsePort(text.substr(colon + 1));
    if (text.front() == '[') {
        if (address.size() < 2 || address.back() != ']')
            return general;
        address = address.substr(1, address.size() - 2);
        const std::string canonical = CanonicalIpv6(address);
        if (canonical.empty() || port == 0)
            return general;
        in6_addr parsed{};
        ::inet_pton(AF_INET6, canonical.substr(0, canonical.find('%')).c_str(), &parsed);
        // An IPv6 socket takes no IPv4 traffic here, so a mapped address
        // would serve nobody.
        if (IN6_IS_ADDR_V4MAPPED(&parsed)) {
            char ipv4[INET_ADDRSTRLEN];
            ::inet_ntop(AF_INET, &parsed.s6_addr[12], ipv4, sizeof ipv4);
            return "--listen takes IPv4 addresses as such: write " + std::string(ipv4) + ":" +
                   std::to_string(port) + ", not '" + std::string(text) + "'";
        }
        where = {canonical, port};
        return {};
    }
    if (address.find(':') != std::string_view::npos)
        return "--listen takes an IPv6 address in brackets: write " + BracketedHint(text) +
               ", not '" + std::string(text) + "'";
    in_addr parsed{};
    const std::string ipv4(address);
    if (ipv4.find_first_not_of("0123456789.") != std::string::npos ||
        ::inet_pton(AF_INET, ipv4.c_str(), &parsed) != 1 || port == 0)
        return general;
    char canonical[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &parsed, canonical, sizeof canonical);
    where = {canonical, port};
    return {};
}

// Whether the two addresses are of one family and one of them is that
// family's any address: then the second cannot be bound beside the first.
bool Overlap(const service::TListenAddress& a, const service::TListenAddress& b)
{
    if (a.Port != b.Port ||
        (a.Address.find(':') == std::string::npos) != (b.Address.find(':') == std::string::npos))
        return false;
    for (const std::string_view any : {"0.0.0.0", "::"}) {
        if (a.Address == any || b.Address == any)
            return true;
    }
    return false;
}

// Adds a --listen value: a repeat is dropped; one that the any address of
// its family on the same port already takes, or that takes one given
// before, is a usage error.
void AddListen(const service::TListenAddress& where, Options& options)
{
    for (const service::TListenAddress& given : options.Listen) {
        if (given == where)
            return;
        if (Overlap(given, where))
            UsageError("--listen " + service::ListenAddressText(given) + " and --listen " +
                       service::ListenAddressText(where) +
                       " take the same port of one address; give only one of them");
    }
    options.Listen.push_back(where);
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
        } else if (argument == "--listen" || argument == "--ini" || argument == "--autostart") {
            if (!hasValue)
                UsageError(std::string(argument) + " needs a value");
            const std::string value = argv[++i];
            if (argument == "--listen") {
                service::TListenAddress where;
                const std::string error = ParseListen(value, where);
                if (!error.empty())
                    UsageError(error);
                AddListen(where, options);
            }
            if (argument == "--ini")
                options.IniFile = value;
            if (argument == "--autostart") {
                if (value != "on" && value != "off")
                    UsageError("--autostart takes on or off, not '" + value + "'");
                options.Autostart = value;
            }
        } else if (shell::ParseToolOption(argc, argv, i, options.Tool)) {
            // --check, --explain and their options, taken by the tools.
        } else if (argument == "--help" || argument == "-h") {
            PrintUsage(stdout);
            std::exit(0);
        } else if (argument == "--version") {
            std::printf("Velmora %s\n", shell::VersionText.data());
            std::exit(0);
        } else {
            std::fprintf(stderr, "velmora: unknown option '%s'\n\n", argv[i]);
            PrintUsage(stderr);
            std::exit(ExitUsage);
        }
    }
    return options;
}

// The INI file's absolute path: its folder resolved, its name kept (the
// file itself need not exist).
std::string AbsoluteIniPath(const std::string& iniFile)
{
    char resolved[PATH_MAX];
    const std::size_t slash = iniFile.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : iniFile.substr(0, slash + 1);
    if (::realpath(folder.c_str(), resolved) == nullptr)
        return iniFile;
    const std::string name = iniFile.substr(slash == std::string::npos ? 0 : slash + 1);
    return std::string(resolved) + (std::string_view(resolved) == "/" ? "" : "/") + name;
}

// Only one copy runs per INI file. The claim is an abstract local socket
// named after the file: the system releases it when the process ends in any
// way, so no stale lock can outlive a crash. The socket is kept open (and
// never closed) for the life of the process.
bool ClaimSingleCopy(const std::string& iniFile)
{
    const std::string key = AbsoluteIniPath(iniFile);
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
        const int error = errno;
        ::close(socket);
        return error != EADDRINUSE;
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

// Prints each address and port a TCP listener is bound to, as the system
// tells them, so that the lines show what was bound rather than what was
// asked; on a machine without IPv6 a line before them says that only IPv4
// is served.
void AnnounceListening()
{
    const service::TServiceState& state = service::ServiceState();
    // Said before the listening lines, so that whoever waits for those has
    // this one too.
    if (state.Ipv6Missing) {
        std::fprintf(stderr, "%s: this machine has no IPv6; serving IPv4 only\n",
                     shell::AppName.data());
        std::fflush(stderr);
    }
    for (const service::TListenerPair& pair : state.Listeners) {
        service::TListenAddress bound = pair.Where;
        sockaddr_storage local{};
        socklen_t length = sizeof local;
        if (::getsockname(pair.TcpListener, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
            if (local.ss_family == AF_INET6) {
                sockaddr_in6 local6{};
                std::memcpy(&local6, &local, sizeof local6);
                bound = {net::AddressText(local6), net::AddressPort(local6)};
            } else if (local.ss_family == AF_INET) {
                sockaddr_in local4{};
                std::memcpy(&local4, &local, sizeof local4);
                bound = {net::AddressText(local4), net::AddressPort(local4)};
            }
        }
        std::printf("Velmora listening on %s\n", service::ListenAddressText(bound).c_str());
    }
    std::fflush(stdout);
}

// The tray module: beside the program in the build folder, or in
// lib/velmora/ of the tree the program is installed in (PREFIX/bin/velmora
// loads PREFIX/lib/velmora/velmora-tray.so). Null when none loads.
void* OpenTrayModule()
{
    const std::string executable = platform::ExecutablePath();
    const std::string folder = executable.substr(0, executable.rfind('/') + 1);
    for (const std::string& path :
         {folder + TrayModuleName, folder + "../lib/velmora/" + TrayModuleName}) {
        if (::access(path.c_str(), F_OK) != 0)
            continue;
        if (void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
            return module;
        // There but unusable (Qt missing, say): say why, then run headless.
        std::fprintf(stderr, "velmora: cannot load %s: %s\n", path.c_str(), ::dlerror());
        return nullptr;
    }
    return nullptr;
}

// Runs the tray front end from its module. Returns when it cannot: no
// module, no Qt, or no display.
void RunTrayModule(int& argc, char** argv)
{
    void* module = OpenTrayModule();
    if (module == nullptr)
        return;
    using Entry = bool (*)(int*, char**, void (*)());
    const auto entry = reinterpret_cast<Entry>(::dlsym(module, TrayEntryName));
    if (entry != nullptr)
        entry(&argc, argv, &AnnounceListening);
}

// A second copy for the same INI file says so on standard error and, in
// tray mode, in the tray module's error box (when the module offers one),
// then ends with its own status.
[[noreturn]] void ReportAlreadyRunning(const std::string& iniFile, bool trayMode)
{
    const std::string text = std::string(shell::AppName) + " is already running for the INI file " +
                             AbsoluteIniPath(iniFile);
    std::fprintf(stderr, "%s Error: %s\n", shell::AppName.data(), text.c_str());
    std::fflush(stderr);
    if (trayMode) {
        if (void* module = OpenTrayModule()) {
            using ShowError = void (*)(const char*);
            if (const auto show =
                    reinterpret_cast<ShowError>(::dlsym(module, "velmora_tray_show_error")))
                show(text.c_str());
        }
    }
    std::exit(ExitAlreadyRunning);
}

// A missing or unreadable INI file is said once at start: the server then
// serves with the default settings until the file appears.
void AnnounceMissingIni(const std::string& iniFile)
{
    const int file = ::open(iniFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (file >= 0) {
        ::close(file);
        return;
    }
    const int error = errno;
    const std::string path = AbsoluteIniPath(iniFile);
    if (error == ENOENT)
        std::fprintf(stderr, "%s: no INI file at %s; serving with the default settings\n",
                     shell::AppName.data(), path.c_str());
    else
        std::fprintf(stderr,
                     "%s: cannot read the INI file %s (%s); serving with the default settings\n",
                     shell::AppName.data(), path.c_str(), std::strerror(error));
    std::fflush(stderr);
}

// The INI file to read when no --ini names one: the file beside the
// program, or for an installed program without one the user's own file.
config::TIniChoice DefaultIniFile()
{
    const std::string executable = platform::ExecutablePath();
    const std::string beside = config::IniNameForExecutable(executable);
    return config::ChooseIniFile(executable, beside, ::access(beside.c_str(), F_OK) == 0,
                                 platform::UserConfigFolder());
}

// The user's file of an installed program is made from the sample at the
// first start, and that is said once; a failure says why, and the server
// then serves with the default settings.
void CreateUserIni(const std::string& path)
{
    std::string reason;
    switch (config::CreateIniFile(path, config::SampleIni, reason)) {
    case config::TIniCreation::Created:
        std::fprintf(stderr,
                     "%s: made the INI file %s from the sample; edit it to serve your names\n",
                     shell::AppName.data(), path.c_str());
        break;
    case config::TIniCreation::Failed:
        std::fprintf(stderr, "%s: cannot make the INI file: %s\n", shell::AppName.data(),
                     reason.c_str());
        break;
    case config::TIniCreation::AlreadyThere:
        break;
    }
    std::fflush(stderr);
}

// --autostart on|off: writes or removes the login entry, then ends. The
// entry runs this program by its absolute path, with the --listen and --ini
// of this command line.
[[noreturn]] void SetAutostart(const Options& options)
{
    const std::string executable = platform::ExecutablePath();
    const std::string name = executable.substr(executable.rfind('/') + 1);
    std::string path;
    if (options.Autostart == "on") {
        std::vector<std::string> words{executable};
        for (const service::TListenAddress& where : options.Listen) {
            words.push_back("--listen");
            words.push_back(service::ListenAddressText(where));
        }
        // A program started at login serves this machine only, as the menu
        // launcher does: serving the network is a choice made with --listen.
        if (options.Listen.empty()) {
            for (const std::string_view where : shell::AutostartListen) {
                words.push_back("--listen");
                words.emplace_back(where);
            }
        }
        if (!options.IniFile.empty()) {
            words.push_back("--ini");
            words.push_back(AbsoluteIniPath(options.IniFile));
        }
        const std::string error = shell::EnableAutostart(name, words, path);
        if (!error.empty()) {
            std::fprintf(stderr, "velmora: cannot turn autostart on: %s\n", error.c_str());
            std::exit(ExitStartFailed);
        }
        std::printf("Autostart on: %s starts %s at login\n", path.c_str(), executable.c_str());
    } else {
        bool wasOn = false;
        const std::string error = shell::DisableAutostart(name, path, wasOn);
        if (!error.empty()) {
            std::fprintf(stderr, "velmora: cannot turn autostart off: %s\n", error.c_str());
            std::exit(ExitStartFailed);
        }
        std::printf(wasOn ? "Autostart off: removed %s\n" : "Autostart off: there was no %s\n",
                    path.c_str());
    }
    std::exit(0);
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
    if (!options.Autostart.empty())
        SetAutostart(options);
    config::TIniChoice ini{options.IniFile, false};
    if (ini.Path.empty())
        ini = DefaultIniFile();
    if (options.Tool.Wanted())
        return shell::RunTool(options.Tool, ini.Path);
    platform::MarkMainThread();
    config::IniUseFile(ini.Path);
    service::TServiceState& state = service::ServiceState();
    if (!options.Listen.empty())
        state.ListenAddresses = options.Listen;
    if (!ClaimSingleCopy(config::IniFileName()))
        ReportAlreadyRunning(config::IniFileName(), !options.Headless && shell::DesktopAvailable());
    if (ini.UserFile)
        CreateUserIni(ini.Path);
    AnnounceMissingIni(config::IniFileName());
    RaiseDescriptorLimit();
    WatchSignals();

    if (!options.Headless && shell::DesktopAvailable())
        RunTrayModule(argc, argv);
    // No display (or no tray module): the server runs headless.
    static shell::THeadlessFrontEnd frontEnd;
    shell::RunShell(frontEnd, &AnnounceListening);
}
