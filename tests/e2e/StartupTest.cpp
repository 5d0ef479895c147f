// End-to-end tests of what the program says at start-up and on its command
// line: --listen right and wrong and the addresses it serves, a missing INI
// file, a port it may not bind, the help text, and the autostart entry.
#include "ServerProcess.h"
#include "support/common/DnsTestClient.h"
#include "support/common/Printers.h"
#include "support/common/Sockets.h"
#include "support/common/TempFolder.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <pwd.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// What a command writes on standard output; empty when it cannot run.
std::string CommandOutput(const std::string& command)
{
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char chunk[256];
        while (std::fgets(chunk, sizeof chunk, pipe) != nullptr)
            output += chunk;
        ::pclose(pipe);
    }
    return output;
}

// --- --listen takes numeric addresses and a port, nothing else ------------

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
        ListenCase{"NumberAbove255", "999.1.1.1:5391"}, ListenCase{"HostName", "localhost:5391"},
        ListenCase{"ShortForm", "127.1:5391"}, ListenCase{"HexForm", "0x7f.0.0.1:5391"},
        ListenCase{"LeadingZero", "127.0.0.01:5391"}, ListenCase{"Blank", " 127.0.0.1:5391"},
        ListenCase{"NoAddress", ":5391"}, ListenCase{"NoPort", "127.0.0.1"},
        ListenCase{"EmptyPort", "127.0.0.1:"}, ListenCase{"PortZero", "127.0.0.1:0"},
        ListenCase{"PortTooBig", "127.0.0.1:65536"}, ListenCase{"PortNotNumber", "127.0.0.1:53a"},
        ListenCase{"PortNegative", "127.0.0.1:-53"}, ListenCase{"Ipv6NoPort", "[::1]"},
        ListenCase{"Ipv6PortZero", "[::1]:0"}, ListenCase{"Ipv6NoColon", "[::1]5391"},
        ListenCase{"Ipv6Unclosed", "[::1:5391"}, ListenCase{"EmptyBrackets", "[]:5391"},
        ListenCase{"HostNameInBrackets", "[localhost]:5391"},
        ListenCase{"Ipv4InBrackets", "[127.0.0.1]:5391"},
        ListenCase{"Ipv6BadGroup", "[fd00::1::2]:5391"},
        ListenCase{"EmptyScope", "[fe80::1%]:5391"},
        ListenCase{"ScopeWithBlank", "[fe80::1%eth 0]:5391"}),
    CaseName<ListenCase>);

// Values that are refused with advice of their own: an IPv6 address without
// brackets (the advice uses the address given), an IPv4-mapped address, and
// two values where one already takes the other's port.
struct RefusedListenCase
{
    std::string Label;
    std::vector<std::string> Values;
    std::string Says;
};

TEST(BadListenTest, RefusedWithAdvice)
{
    const std::vector<RefusedListenCase> cases = {
        {"Ipv6WithPort",
         {"::1:5391"},
         "--listen takes an IPv6 address in brackets: write [::1]:5391, not '::1:5391'"},
        {"Ipv6Alone", {"fd00::53"}, "write [fd00::53]:53, not 'fd00::53'"},
        {"ScopedWithPort", {"fe80::1%eth0:53"}, "write [fe80::1%eth0]:53, not 'fe80::1%eth0:53'"},
        {"NoAddressToReuse", {"fd00::zz:53"}, "write [::1]:53, not 'fd00::zz:53'"},
        {"Ipv4Mapped",
         {"[::ffff:127.0.0.1]:5391"},
         "write 127.0.0.1:5391, not '[::ffff:127.0.0.1]:5391'"},
        {"AnyAddressTakesLoopback",
         {"0.0.0.0:5391", "127.0.0.1:5391"},
         "--listen 0.0.0.0:5391 and --listen 127.0.0.1:5391 take the same port"},
        {"Ipv6AnyTakesLoopback",
         {"[::1]:5391", "[::]:5391"},
         "--listen [::1]:5391 and --listen [::]:5391 take the same port"},
    };
    for (const RefusedListenCase& c : cases) {
        std::vector<std::string> arguments{"--headless"};
        for (const std::string& value : c.Values) {
            arguments.push_back("--listen");
            arguments.push_back(value);
        }
        ServerProcess process;
        ASSERT_TRUE(process.Spawn(arguments));
        EXPECT_EQ(process.WaitExit(5000ms), 2) << c.Label;
        EXPECT_EQ(process.Stdout(), "") << c.Label;
        EXPECT_NE(process.Stderr().find(c.Says), std::string::npos) << c.Label << "\n"
                                                                    << process.Stderr();
    }
}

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

constexpr std::string_view WebIni = "[Private Domain Authoruty]\nweb.example.com=1.2.3.4@\n";
constexpr std::string_view WebRecord = "web.example.com. 86400 IN A 1.2.3.4";

// The answer records of a reply, or a line that says why there are none.
std::vector<std::string> AnswerOf(const std::optional<std::string>& reply)
{
    if (!reply)
        return {"no reply"};
    const std::optional<DnsMessage> message = Decode(*reply);
    if (!message)
        return {"undecodable reply"};
    return message->Records;
}

// Asks web.example.com A at address:port over UDP and TCP: the server
// answers on both, and the UDP reply comes from the address asked.
void ExpectServed(const std::string& address, std::uint16_t port, const std::string& label)
{
    const std::string query = EncodeQuery(0x5151, "web.example.com", RecordType::A);
    const std::optional<UdpReply> udp = UdpExchangeAt(address, port, query);
    EXPECT_EQ(AnswerOf(udp ? std::optional(udp->Bytes) : std::nullopt),
              std::vector<std::string>{std::string(WebRecord)})
        << label << ": UDP to " << address;
    if (udp) {
        EXPECT_EQ(udp->FromAddress, address) << label;
        EXPECT_EQ(udp->FromPort, port) << label;
    }
    EXPECT_EQ(AnswerOf(TcpExchangeAt(address, port, query)),
              std::vector<std::string>{std::string(WebRecord)})
        << label << ": TCP to " << address;
}

// Good --listen values, once or several times: one line per address bound
// (a repeat binds once; IPv6 in its canonical form, in brackets), and every
// address served. "P" stands for the port.
struct GoodListenCase
{
    std::string Label;
    std::vector<std::string> Values;
    std::vector<std::string> Lines;
    std::vector<std::string> Asked;
};

std::string WithPort(std::string text, std::uint16_t port)
{
    text.replace(text.rfind('P'), 1, std::to_string(port));
    return text;
}

TEST(ListenTest, EveryAddressGivenIsServed)
{
    const std::vector<GoodListenCase> cases = {
        {"Ipv4", {"127.0.0.1:P"}, {"127.0.0.1:P"}, {"127.0.0.1"}},
        {"Ipv6", {"[::1]:P"}, {"[::1]:P"}, {"::1"}},
        {"Ipv6Canonical", {"[0:0:0::1]:P"}, {"[::1]:P"}, {"::1"}},
        {"BothFamilies",
         {"127.0.0.1:P", "[::1]:P"},
         {"127.0.0.1:P", "[::1]:P"},
         {"127.0.0.1", "::1"}},
        {"RepeatBindsOnce",
         {"[::1]:P", "127.0.0.1:P", "[::1]:P"},
         {"[::1]:P", "127.0.0.1:P"},
         {"::1", "127.0.0.1"}},
        // The default's form on another port: each family's any address.
        {"AnyAddressOfBoth",
         {"0.0.0.0:P", "[::]:P"},
         {"0.0.0.0:P", "[::]:P"},
         {"127.0.0.1", "::1"}},
    };
    TempFolder folder;
    const std::string ini = folder.Write("velmora.INI", std::string(WebIni));
    for (const GoodListenCase& c : cases) {
        const std::uint16_t port = FreePort();
        std::vector<std::string> arguments{"--headless", "--ini", ini};
        for (const std::string& value : c.Values) {
            arguments.push_back("--listen");
            arguments.push_back(WithPort(value, port));
        }
        std::string lines;
        for (const std::string& line : c.Lines)
            lines += "Velmora listening on " + WithPort(line, port) + "\n";
        ServerProcess process;
        ASSERT_TRUE(process.Spawn(arguments));
        ASSERT_TRUE(process.WaitListeningOn(WithPort(c.Lines.back(), port)))
            << c.Label << "\n"
            << process.Stdout() << process.Stderr();
        EXPECT_EQ(process.Stdout(), lines) << c.Label;
        for (const std::string& address : c.Asked)
            ExpectServed(address, port, c.Label);
        EXPECT_EQ(process.Stop(), 0) << c.Label;
    }
}

// A socket held on 127.0.0.1 and on a second loopback address.
class HeldLoopbackPort
{
public:
    HeldLoopbackPort(const char* address, std::uint16_t port)
    {
        sockaddr_in local = Loopback(port);
        ::inet_pton(AF_INET, address, &local.sin_addr);
        for (const int type : {SOCK_STREAM, SOCK_DGRAM}) {
            const int socket = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
            sockets_.push_back(socket);
            if (::bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
                (type == SOCK_STREAM && ::listen(socket, 1) != 0))
                held_ = false;
        }
    }
    ~HeldLoopbackPort()
    {
        for (const int socket : sockets_)
            ::close(socket);
    }
    HeldLoopbackPort(const HeldLoopbackPort&) = delete;
    HeldLoopbackPort& operator=(const HeldLoopbackPort&) = delete;
    bool Held() const { return held_; }

private:
    std::vector<int> sockets_;
    bool held_ = true;
};

// systemd-resolved holds 127.0.0.53:53 on most desktops. The IPv6 sockets
// take IPv6 only, so [::] binds beside it; dig, a real client, gets its
// answer over IPv6 on UDP and TCP.
TEST(ListenTest, Ipv6AnyBindsBesideAResolverStub)
{
    const std::uint16_t port = FreePort();
    const HeldLoopbackPort stub("127.0.0.53", port);
    ASSERT_TRUE(stub.Held());
    TempFolder folder;
    ServerProcess process;
    ASSERT_TRUE(process.Spawn({"--headless", "--listen", "[::]:" + std::to_string(port), "--ini",
                               folder.Write("velmora.INI", std::string(WebIni))}));
    ASSERT_TRUE(process.WaitListeningOn("[::]:" + std::to_string(port)))
        << process.Stdout() << process.Stderr();
    ExpectServed("::1", port, "beside the stub");
    if (!HaveCommand("dig"))
        GTEST_SKIP() << "dig is not installed (scripts/install-deps installs it)";
    for (const std::string transport : {"+notcp", "+tcp"}) {
        const std::string answer =
            CommandOutput("dig -6 @::1 -p " + std::to_string(port) + " " + transport +
                          " +tries=1 +time=2 +short web.example.com A");
        EXPECT_EQ(answer, "1.2.3.4\n") << transport;
    }
    EXPECT_EQ(process.Stop(), 0);
}

// A query to a second IPv6 address of the machine gets its reply from that
// address: clients drop a reply from any other. The address is added to
// `lo` in a network namespace of its own, made by a child process of the
// test, so nothing outside it is touched; the client asks from ::1, so a
// reply that left without the query's address would come from ::1.
constexpr int NamespaceSkipped = 77;

// Runs in the child: a fresh network namespace with lo up and fd00::2 on it,
// the server on [::], one query. Gives the exit status of the child.
int AskSecondAddressInOwnNamespace(const std::string& ini, std::string& why)
{
    if (::unshare(CLONE_NEWNET) != 0) {
        why = std::string("no network namespace may be made here: ") + std::strerror(errno);
        return NamespaceSkipped;
    }
    if (RunCommand("ip link set lo up && ip -6 addr add fd00::2/128 dev lo nodad") != 0) {
        why = "the ip command could not set up lo in the namespace";
        return NamespaceSkipped;
    }
    const std::uint16_t port = 5353;
    ServerProcess process;
    if (!process.Spawn({"--headless", "--listen", "[::]:" + std::to_string(port), "--ini", ini}) ||
        !process.WaitListeningOn("[::]:" + std::to_string(port))) {
        why = "the server did not listen: " + process.Stderr();
        return 1;
    }
    const std::optional<UdpReply> reply = UdpExchangeAt(
        "fd00::2", port, EncodeQuery(0x5252, "web.example.com", RecordType::A), "::1");
    process.Stop();
    if (!reply) {
        why = "no reply to the query sent to fd00::2";
        return 1;
    }
    if (reply->FromAddress != "fd00::2" || AnswerOf(reply->Bytes).size() != 1) {
        why = "the reply came from " + reply->FromAddress + " with " +
              std::to_string(AnswerOf(reply->Bytes).size()) + " answer records";
        return 1;
    }
    return 0;
}

TEST(ListenTest, ReplyLeavesFromTheIpv6AddressAsked)
{
    TempFolder folder;
    const std::string ini = folder.Write("velmora.INI", std::string(WebIni));
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe[0]);
        std::string why;
        const int status = AskSecondAddressInOwnNamespace(ini, why);
        [[maybe_unused]] const ssize_t written = ::write(pipe[1], why.data(), why.size());
        ::_exit(status);
    }
    ::close(pipe[1]);
    std::string why;
    char chunk[256];
    for (ssize_t got; (got = ::read(pipe[0], chunk, sizeof chunk)) > 0;)
        why.append(chunk, static_cast<std::size_t>(got));
    ::close(pipe[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == NamespaceSkipped)
        GTEST_SKIP() << why;
    EXPECT_EQ(WEXITSTATUS(status), 0) << why;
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

// --- Where the INI file lives without --ini ---------------------------------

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

// The program copied into a folder of a temporary tree: named bin, as make
// install puts it, or build, as a build folder or a portable copy.
struct IniPlaceCase
{
    std::string Name;
    std::string Folder;
    bool Beside;          // a velmora.INI beside the program
    std::string Expected; // "beside", "user" or "missing": the file read
};

TEST(IniPlaceTest, BesideFirstThenTheUserFileOfAnInstalledProgram)
{
    const std::vector<IniPlaceCase> cases = {
        {"InstalledWithoutBesideFile", "bin", false, "user"},
        {"InstalledWithBesideFile", "bin", true, "beside"},
        {"BuildFolderWithBesideFile", "build", true, "beside"},
        {"BuildFolderWithoutBesideFile", "build", false, "missing"},
    };
    const std::string sample = FileText(VELMORA_SOURCE_DIR "/docs/sample.INI");
    ASSERT_FALSE(sample.empty());
    for (const IniPlaceCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TempFolder tree;
        const std::string root = fs::canonical(tree.Path()).string();
        fs::create_directories(root + "/" + c.Folder);
        fs::create_directories(root + "/home");
        const std::string binary = root + "/" + c.Folder + "/velmora";
        fs::copy_file(VELMORA_BINARY, binary);
        fs::permissions(binary, fs::perms::owner_all);
        const std::string beside = binary + ".INI";
        if (c.Beside)
            tree.Write(c.Folder + "/velmora.INI",
                       "[Private Domain Authoruty]\nthisdomain.name=127.0.0.9@\n");
        const std::string userFile = root + "/home/.config/velmora/velmora.INI";
        const ScopedEnvironment config("XDG_CONFIG_HOME", nullptr);
        const ScopedEnvironment home("HOME", (root + "/home").c_str());

        // Twice: the user's file is made, and said, at the first start only.
        for (const int start : {1, 2}) {
            SCOPED_TRACE("start " + std::to_string(start));
            ServerProcess process;
            process.UseBinary(binary);
            const std::uint16_t port = FreePort();
            ASSERT_TRUE(
                process.Spawn({"--headless", "--listen", "127.0.0.1:" + std::to_string(port)}));
            ASSERT_TRUE(process.WaitListening(port)) << process.Stderr();
            std::string said;
            std::string answer;
            if (c.Expected == "user") {
                said = start == 1 ? "Velmora: made the INI file " + userFile +
                                        " from the sample; edit it to serve your names\n"
                                  : "";
                answer = " IN A 127.0.0.1";
            } else if (c.Expected == "beside") {
                answer = " IN A 127.0.0.9";
            } else {
                said =
                    "Velmora: no INI file at " + beside + "; serving with the default settings\n";
            }
            EXPECT_EQ(process.Stderr(), said);
            EXPECT_EQ(FileText(userFile), c.Expected == "user" ? sample : "");
            // The file read answers: the sample's address, or the one
            // beside the program.
            if (!answer.empty()) {
                const std::optional<UdpReply> reply =
                    UdpExchange(port, EncodeQuery(0x1616, "thisdomain.name", RecordType::A));
                const std::optional<DnsMessage> message =
                    Decode(reply ? reply->Bytes : std::string());
                ASSERT_TRUE(message);
                ASSERT_FALSE(message->Records.empty());
                EXPECT_TRUE(message->Records.front().ends_with(answer)) << message->Records.front();
            }
            EXPECT_EQ(process.Stop(), 0);
        }
    }
}

// A user file that cannot be made is said with the reason, and the server
// serves all the same.
TEST(IniPlaceTest, UnmakableUserFileIsSaidAndServed)
{
    TempFolder tree;
    const std::string root = fs::canonical(tree.Path()).string();
    fs::create_directories(root + "/bin");
    const std::string binary = root + "/bin/velmora";
    fs::copy_file(VELMORA_BINARY, binary);
    fs::permissions(binary, fs::perms::owner_all);
    // A file where the configuration folder should be.
    const std::string blocker = tree.Write("config", "");
    const ScopedEnvironment config("XDG_CONFIG_HOME", blocker.c_str());
    ServerProcess process;
    process.UseBinary(binary);
    const std::uint16_t port = FreePort();
    ASSERT_TRUE(process.Spawn({"--headless", "--listen", "127.0.0.1:" + std::to_string(port)}));
    ASSERT_TRUE(process.WaitListening(port)) << process.Stderr();
    EXPECT_EQ(process.Stderr(),
              "Velmora: cannot make the INI file: " + std::string(std::strerror(ENOTDIR)) + ": " +
                  blocker + "/velmora\nVelmora: cannot read the INI file " + blocker +
                  "/velmora/velmora.INI (" + std::strerror(ENOTDIR) +
                  "); serving with the default settings\n");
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
    // A build folder's program holds no capability: linking drops it.
    EXPECT_NE(errors.find(fs::canonical(VELMORA_BINARY).string() + " does not hold the capability"),
              std::string::npos)
        << errors;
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

    // Every --listen given is repeated, IPv6 in its canonical form, a
    // repeat once.
    const AutostartRun on =
        Autostart({"--autostart", "on", "--listen", "127.0.0.1:5300", "--listen", "[0::1]:5300",
                   "--listen", "127.0.0.1:5300", "--ini", iniFolder + "/x.INI"});
    EXPECT_EQ(on.Status, 0) << on.Stderr;
    EXPECT_EQ(on.Stdout, "Autostart on: " + entry + " starts " +
                             fs::canonical(VELMORA_BINARY).string() + " at login\n");
    const std::string text = FileText(entry);
    EXPECT_NE(text.find("[Desktop Entry]\nType=Application\nName=Velmora\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\nExec=" + fs::canonical(VELMORA_BINARY).string() +
                        " --listen 127.0.0.1:5300 --listen [::1]:5300 --ini \"" +
                        fs::canonical(home.Path()).string() + "/my 100%% zone/x.INI\"\n"),
              std::string::npos)
        << text;
    if (HaveCommand("desktop-file-validate")) {
        EXPECT_EQ(RunCommand("desktop-file-validate '" + entry + "'"), 0);
    }

    // On again replaces the entry; without --listen it serves this machine
    // only, as the menu launcher does; off removes it; off again says so.
    EXPECT_EQ(Autostart({"--autostart", "on"}).Status, 0);
    EXPECT_NE(FileText(entry).find("\nExec=" + fs::canonical(VELMORA_BINARY).string() +
                                   " --listen 127.0.0.1:53 --listen [::1]:53\n"),
              std::string::npos)
        << FileText(entry);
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

// --- A machine without IPv6 ------------------------------------------------

// Runs the server with IPv6 sockets failing as on a kernel without IPv6.
// The sanitizer runtime need not come first when the stand-in is preloaded.
class NoIpv6Test : public ::testing::Test
{
protected:
    NoIpv6Test()
        : preload_("LD_PRELOAD", VELMORA_NO_IPV6_SHIM),
          sanitizer_("ASAN_OPTIONS", (std::string(std::getenv("ASAN_OPTIONS") != nullptr
                                                      ? std::getenv("ASAN_OPTIONS")
                                                      : "") +
                                      ":verify_asan_link_order=0")
                                         .c_str())
    {
    }

private:
    ScopedEnvironment preload_;
    ScopedEnvironment sanitizer_;
};

TEST_F(NoIpv6Test, ServesIpv4AndSaysSoInOneLine)
{
    TempFolder folder;
    const std::uint16_t port = FreePort();
    const std::string p = std::to_string(port);
    ServerProcess process;
    ASSERT_TRUE(process.Spawn({"--headless", "--listen", "127.0.0.1:" + p, "--listen", "[::1]:" + p,
                               "--ini", folder.Write("velmora.INI", std::string(WebIni))}));
    ASSERT_TRUE(process.WaitListening(port)) << process.Stderr();
    EXPECT_EQ(process.Stdout(), "Velmora listening on 127.0.0.1:" + p + "\n");
    EXPECT_EQ(process.Stderr(), "Velmora: this machine has no IPv6; serving IPv4 only\n");
    ExpectServed("127.0.0.1", port, "IPv4 without IPv6");
    EXPECT_EQ(process.Stop(), 0);
}

TEST_F(NoIpv6Test, OnlyIpv6AddressesIsABindFailure)
{
    const std::string p = std::to_string(FreePort());
    ServerProcess process;
    ASSERT_TRUE(process.Spawn({"--headless", "--listen", "[::1]:" + p, "--ini", "/dev/null"}));
    EXPECT_EQ(process.WaitExit(5000ms), 1);
    EXPECT_NE(process.Stderr().find("Velmora Error: Bind failed\n[::1]:" + p +
                                    " (TCP): " + std::strerror(EAFNOSUPPORT)),
              std::string::npos)
        << process.Stderr();
    EXPECT_EQ(process.Stdout(), "");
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
