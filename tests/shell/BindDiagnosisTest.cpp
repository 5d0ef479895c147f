// Why a bind failed: the probe on real loopback sockets, the search for the
// holder in a /proc fixture and in the real /proc, and the composed texts.
#include "shell/BindDiagnosis.h"

#include "support/common/Notation.h"
#include "support/common/Sockets.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace velmora::shell {
namespace {

namespace fs = std::filesystem;

// --- The probe -------------------------------------------------------------

// A socket of the kind bound to 127.0.0.1 on a free port (and listening,
// for TCP), closed when the object ends.
class HeldPort
{
public:
    // Port() stays 0 unless bind succeeds and, for a stream socket, listen succeeds too, so each
    // test checks it with ASSERT_NE before relying on the port.
    explicit HeldPort(int type)
    {
        socket_ = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        const sockaddr_in address = test::Loopback(test::FreePort());
        if (::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            (type != SOCK_STREAM || ::listen(socket_, 1) == 0))
            port_ = test::LocalPort(socket_);
    }
    // Closing when the object ends frees the port before the next loop pass or test takes one.
    ~HeldPort() { ::close(socket_); }
    // Copying is deleted so two objects can never close the same descriptor.
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    std::uint16_t Port() const { return port_; }

private:
    int socket_ = -1;
    std::uint16_t port_ = 0;
};

TEST(ProbeBindTest, TellsWhichTransportIsHeld)
{
    // Each pair joins a socket type to the name the probe is expected to report in Transport for a
    // port held that way.
    for (const auto& [type, transport] : {std::pair{SOCK_STREAM, "TCP"}, {SOCK_DGRAM, "UDP"}}) {
        const HeldPort held(type);
        ASSERT_NE(held.Port(), 0);
        // The probe targets the exact address and port the held socket was bound to, so it must
        // collide and report EADDRINUSE.
        const TBindProbe probe = ProbeBind("127.0.0.1", held.Port());
        EXPECT_EQ(probe.Problem, TBindProblem::InUse) << transport;
        EXPECT_EQ(probe.Error, EADDRINUSE);
        EXPECT_EQ(probe.Transport, transport);

        // The holder is this process, found through the real /proc.
        const auto holders = FindPortHolders("127.0.0.1", held.Port(), type == SOCK_STREAM);
        // Exactly one holder is expected, this process's own socket; the third argument is true
        // only for the stream socket, so TCP ports are looked up as TCP and datagram ports as UDP.
        ASSERT_EQ(holders.size(), 1u) << transport;
        EXPECT_EQ(holders[0].Pid, ::getpid());
        // program_invocation_name is the glibc copy of argv[0]; only its file name is compared
        // with the holder's name.
        EXPECT_EQ(holders[0].Name, fs::path(program_invocation_name).filename().string());
    }
}

TEST(ProbeBindTest, FreePortAndBadAddress)
{
    EXPECT_EQ(ProbeBind("127.0.0.1", test::FreePort()).Problem, TBindProblem::None);
    // An octet above 255 and a host name are both rejected as BadAddress; the name is not looked
    // up.
    EXPECT_EQ(ProbeBind("999.1.1.1", 5391).Problem, TBindProblem::BadAddress);
    EXPECT_EQ(ProbeBind("localhost", 5391).Problem, TBindProblem::BadAddress);
    EXPECT_EQ(ProbeBind(std::string_view("127.0.0.1\0x", 11), 5391).Problem,
              TBindProblem::BadAddress);
    // TEST-NET-1 is on no interface here.
    EXPECT_EQ(ProbeBind("192.0.2.1", test::FreePort()).Problem, TBindProblem::AddressNotLocal);
    EXPECT_EQ(ProbeBind("fd00::zz", 5391).Problem, TBindProblem::BadAddress);
    // The scope names an interface that does not exist: the text parses, so the probe reports
    // Other and keeps the errno ENODEV rather than calling it a bad address.
    const TBindProbe noInterface = ProbeBind("fe80::1%no-such-if0", 5391);
    EXPECT_EQ(noInterface.Problem, TBindProblem::Other);
    EXPECT_EQ(noInterface.Error, ENODEV);
}

// The service's IPv6 sockets take IPv6 only: an IPv4 socket on the port does
// not keep the probe of [::1] from binding, an IPv6 one does.
TEST(ProbeBindTest, Ipv6ProbeBindsAsTheService)
{
    const int ipv6 = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 loopback{};
    loopback.sin6_family = AF_INET6;
    // sin6_port is left at zero, so the kernel picks a free port, which LocalPort then reads back.
    loopback.sin6_addr = in6addr_loopback;
    if (ipv6 < 0 ||
        ::bind(ipv6, reinterpret_cast<const sockaddr*>(&loopback), sizeof loopback) != 0) {
        ::close(ipv6);
        GTEST_SKIP() << "this machine has no IPv6 loopback";
    }
    const std::uint16_t held = test::LocalPort(ipv6);
    // Only a UDP socket holds the port, so the probe must name UDP as the held transport.
    const TBindProbe probe = ProbeBind("::1", held);
    EXPECT_EQ(probe.Problem, TBindProblem::InUse);
    EXPECT_EQ(probe.Transport, "UDP");
    // The holder search for an IPv6 address reads the real /proc too and must find this process.
    const auto holders = FindPortHolders("::1", held, false);
    ASSERT_EQ(holders.size(), 1u);
    EXPECT_EQ(holders[0].Pid, ::getpid());
    ::close(ipv6);

    const HeldPort ipv4(SOCK_STREAM);
    ASSERT_NE(ipv4.Port(), 0);
    EXPECT_EQ(ProbeBind("::", ipv4.Port()).Problem, TBindProblem::None);
}

// --- The holder, from a /proc fixture ---------------------------------------

// Formats an address the way /proc/net does: each 32-bit word as the host
// value of its four network-order bytes.
std::string ProcAddress(const std::string& text, bool v6)
{
    // Sixteen bytes hold an IPv6 address; for IPv4 inet_pton fills only the first four and the
    // loop reads one word.
    unsigned char bytes[16] = {};
    const int family = v6 ? AF_INET6 : AF_INET;
    // Only EXPECT, so a text that fails to parse records a failure and the row gets zero bytes
    // instead of stopping the test.
    EXPECT_EQ(::inet_pton(family, text.c_str(), bytes), 1) << text;
    std::string out;
    for (int word = 0; word < (v6 ? 4 : 1); ++word) {
        std::uint32_t value = 0;
        std::memcpy(&value, bytes + 4 * word, 4);
        char hex[9];
        // %08X pads each word to eight uppercase hex digits, the width /proc/net uses.
        std::snprintf(hex, sizeof hex, "%08X", value);
        out += hex;
    }
    return out;
}

// One socket row of a fake table; Inode is what joins it to a process through an fd symlink named
// "socket:[inode]".
struct SocketRow
{
    std::string Address;
    std::uint16_t Port;
    std::string State; // 0A listening, 01 established, 07 UDP
    int Inode;
};

// Builds a fake /proc under a fresh temporary directory, four socket tables and five processes,
// and passes its path as the root to FindPortHolders.
class ProcFixture : public ::testing::Test
{
protected:
    ProcFixture()
    {
        // mkdtemp rewrites the XXXXXX in place, so the pattern has to be a writable array and not
        // a literal.
        char pattern[] = "/tmp/velmora-proc-XXXXXX";
        root_ = ::mkdtemp(pattern);
        fs::create_directories(root_ + "/net");
        // systemd-resolved's stub on 127.0.0.53:53, and a client connection
        // from port 53 that blocks nothing.
        Table("tcp", false,
              {{"127.0.0.53", 53, "0A", 1001},
               {"127.0.0.1", 53, "01", 1002},
               {"0.0.0.0", 8080, "0A", 1003}});
        // dnsmasq on every address, UDP.
        Table("udp", false, {{"0.0.0.0", 53, "07", 2001}});
        // IPv6 sockets: "::" on 5353, a mapped 127.0.0.1 on 8053.
        Table("tcp6", true, {{"::", 5353, "0A", 3001}, {"::ffff:127.0.0.1", 8053, "0A", 3002}});
        // The udp6 table exists with only its header, so an IPv6 UDP search reads a table that
        // lists no sockets.
        Table("udp6", true, {});
        // Each cmdline is built with an explicit length so its NUL separators survive; the cases
        // expect pid 100 to be named after the file name in its cmdline rather than its shorter
        // comm, and pid 200, whose cmdline is empty, after its comm.
        Process(100, std::string("/lib/systemd/systemd-resolved\0", 30), "systemd-resolve", {1001});
        Process(101, std::string("some client\0", 12), "client", {1002});
        Process(200, "", "dnsmasq", {2001});
        // Inode 77 matches no table row, and every process also has fd 0 pointing at /dev/null, so
        // the search must pass over descriptors that are not listed sockets.
        Process(300, std::string("/usr/bin/avahi\0--daemon\0", 24), "avahi", {77, 3001});
        Process(301, std::string("proxy\0", 6), "proxy", {3002});
        fs::create_directories(root_ + "/self/fd");
    }
    ~ProcFixture() override { fs::remove_all(root_); }

    // Writes the header line and then one row per socket: the local address and port in hex, a
    // zero remote address with port 0000, the state, and the inode as the tenth field, the same
    // layout as /proc/net.
    void Table(const std::string& name, bool v6, const std::vector<SocketRow>& rows)
    {
        std::ofstream file(root_ + "/net/" + name);
        file << "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   "
                "uid  timeout inode\n";
        int slot = 0;
        for (const SocketRow& row : rows) {
            // Five chars hold four hex digits and the NUL; port 53 prints "0035", and no uint16_t
            // needs more than four digits.
            char port[5];
            std::snprintf(port, sizeof port, "%04X", row.Port);
            file << "   " << slot++ << ": " << ProcAddress(row.Address, v6) << ":" << port << " "
                 << ProcAddress(v6 ? "::" : "0.0.0.0", v6) << ":0000 " << row.State
                 << " 00000000:00000000 00:00000000 00000000   991        0 " << row.Inode
                 << " 1 0000000000000000 100 0 0 10 0\n";
        }
    }

    // Writes a pid folder with cmdline in binary mode so its NULs are kept, comm ended by a
    // newline, and one fd symlink per inode.
    void Process(int pid, const std::string& cmdline, const std::string& comm,
                 const std::vector<int>& inodes)
    {
        const std::string folder = root_ + "/" + std::to_string(pid);
        fs::create_directories(folder + "/fd");
        std::ofstream(folder + "/cmdline", std::ios::binary) << cmdline;
        std::ofstream(folder + "/comm") << comm << "\n";
        // Socket descriptors are numbered from 3 on, leaving 0 for the /dev/null link created
        // below.
        int fd = 3;
        for (const int inode : inodes)
            fs::create_symlink("socket:[" + std::to_string(inode) + "]",
                               folder + "/fd/" + std::to_string(fd++));
        fs::create_symlink("/dev/null", folder + "/fd/0");
    }

    std::string root_;
};

struct HolderCase
{
    std::string Label;
    std::string Address;
    std::uint16_t Port;
    bool Tcp;
    std::vector<std::string> Expected; // "pid name"
};

TEST_F(ProcFixture, FindsTheProcessesThatBlockTheAddress)
{
    const std::vector<HolderCase> cases = {
        {"AnyAddressMeetsResolvedStub", "0.0.0.0", 53, true, {"100 systemd-resolved"}},
        {"StubAddressItself", "127.0.0.53", 53, true, {"100 systemd-resolved"}},
        {"OtherLoopbackIsFree", "127.0.0.1", 53, true, {}},
        {"UdpOnAnyAddressBlocksLoopback", "127.0.0.1", 53, false, {"200 dnsmasq"}},
        {"OtherPort", "0.0.0.0", 54, true, {}},
        {"Ipv6AnyTakesIpv4", "127.0.0.1", 5353, true, {"300 avahi"}},
        {"MappedSameAddress", "127.0.0.1", 8053, true, {"301 proxy"}},
        {"MappedOtherAddress", "127.0.0.2", 8053, true, {}},
        {"NotAnAddress", "localhost", 53, true, {}},
        // IPv6 addresses meet IPv6 sockets only: the service's are IPv6 only.
        {"Ipv6AnyMeetsIpv6Any", "::", 5353, true, {"300 avahi"}},
        {"Ipv6LoopbackMeetsIpv6Any", "::1", 5353, true, {"300 avahi"}},
        {"Ipv6AnyBesideResolvedStub", "::", 53, true, {}},
        {"Ipv6AnyBesideIpv4Any", "::", 53, false, {}},
        {"Ipv6ScopedAddress", "fe80::1%lo", 5353, true, {"300 avahi"}},
        {"Ipv6NotBlockedByMapped", "::1", 8053, true, {}},
    };
    // Every case runs against the same fixture, and Label tells which case failed.
    for (const HolderCase& c : cases) {
        std::vector<std::string> found;
        for (const TPortHolder& holder : FindPortHolders(c.Address, c.Port, c.Tcp, root_))
            found.push_back(std::to_string(holder.Pid) + " " + holder.Name);
        EXPECT_EQ(found, c.Expected) << c.Label;
    }
}

TEST(FindPortHoldersTest, MissingProcGivesNone)
{
    // A root that does not exist gives an empty list rather than an error.
    EXPECT_TRUE(FindPortHolders("0.0.0.0", 53, true, "/nonexistent-proc").empty());
}

// --- The texts ---------------------------------------------------------------

struct TextCase
{
    std::string Label;
    std::string Address;
    std::uint16_t Port;
    TBindProbe Probe;
    std::vector<TPortHolder> Holders;
    std::string Expected;
};

// Each case passes the program path and 1024 as the start of unprivileged ports and leaves out the
// capability flag, so the NotPermitted case expects the "Grant it once" wording.
TEST(ComposeBindFailureTextTest, SaysWhereWhyAndWhatToDo)
{
    const std::vector<TextCase> cases = {
        {"InUseOnPort53",
         "0.0.0.0",
         53,
         {TBindProblem::InUse, EADDRINUSE, "TCP"},
         {{512, "systemd-resolved"}},
         "Bind failed\n"
         "0.0.0.0:53 (TCP) is in use by another program: systemd-resolved (process 512).\n"
         "On most desktops systemd-resolved holds 127.0.0.53:53; `velmora-cap --listen "
         "127.0.0.1:53` serves beside it."},
        {"InUseByUnknown",
         "127.0.0.1",
         5391,
         {TBindProblem::InUse, EADDRINUSE, "UDP"},
         {},
         "Bind failed\n"
         "127.0.0.1:5391 (UDP) is in use by another program; `sudo ss -lntup 'sport = "
         ":5391'` shows which.\n"
         "Stop that program, or choose another address or port with `velmora-cap --listen "
         "ADDRESS:PORT`."},
        {"InUseByTwo",
         "127.0.0.1",
         53,
         {TBindProblem::InUse, EADDRINUSE, "TCP"},
         {{7, "named"}, {9, "dnsmasq"}},
         "Bind failed\n"
         "127.0.0.1:53 (TCP) is in use by another program: named (process 7), dnsmasq "
         "(process 9).\n"
         "Stop that program, or choose another address or port with `velmora-cap --listen "
         "ADDRESS:PORT`."},
        {"NotPermitted",
         "0.0.0.0",
         53,
         {TBindProblem::NotPermitted, EACCES, "TCP"},
         {},
         "Bind failed\n"
         "0.0.0.0:53 (TCP): permission denied; ports below 1024 need root or the capability "
         "CAP_NET_BIND_SERVICE.\n"
         "Grant it once with `sudo setcap cap_net_bind_service=+ep /opt/v/velmora-cap`, or "
         "listen on a high port, e.g. `velmora-cap --listen 127.0.0.1:5300`."},
        {"AddressNotLocal",
         "192.0.2.1",
         53,
         {TBindProblem::AddressNotLocal, EADDRNOTAVAIL, "TCP"},
         {},
         "Bind failed\n"
         "192.0.2.1:53: no network interface of this machine has the address 192.0.2.1.\n"
         "Listen on one of its own addresses, or on 0.0.0.0."},
        {"Other",
         "127.0.0.1",
         53,
         {TBindProblem::Other, ENOBUFS, "UDP"},
         {},
         "Bind failed\n127.0.0.1:53 (UDP): " + std::string(std::strerror(ENOBUFS)) + "."},
        {"Ipv6InUseOnPort53",
         "::",
         53,
         {TBindProblem::InUse, EADDRINUSE, "UDP"},
         {{44, "dnsmasq"}},
         "Bind failed\n"
         "[::]:53 (UDP) is in use by another program: dnsmasq (process 44).\n"
         "Stop that program, or choose another address or port with `velmora-cap --listen "
         "ADDRESS:PORT`."},
        {"Ipv6AddressNotLocal",
         "fd00::99",
         53,
         {TBindProblem::AddressNotLocal, EADDRNOTAVAIL, "TCP"},
         {},
         "Bind failed\n"
         "[fd00::99]:53: no network interface of this machine has the address fd00::99.\n"
         "Listen on one of its own addresses, or on [::]."},
        {"FreeAgain",
         "127.0.0.1",
         53,
         {},
         {},
         "Bind failed\n127.0.0.1:53 could not be opened, but is free now; start again to "
         "retry."},
    };
    // The port, program path and limit all go into the text, so each expected string depends on
    // all of them.
    for (const TextCase& c : cases)
        EXPECT_EQ(ComposeBindFailureText(c.Address, c.Port, c.Probe, c.Holders,
                                         "/opt/v/velmora-cap", 1024),
                  c.Expected)
            << c.Label;
}

// setcap marks one file, and linking the program again drops the mark: the
// text says so when a process other than root runs a file without it.
struct CapabilityCase
{
    std::string Label;
    std::uint16_t Port;
    // The first port the kernel lets any user bind; NotPermitted at or above it is not blamed on
    // the capability.
    int UnprivilegedPortStart;
    bool CapabilityMissing;
    // Only the second line differs between the cases; the first is built in the loop.
    std::string SecondLine;
};

TEST(ComposeBindFailureTextTest, SaysWhenTheProgramLostItsCapability)
{
    const std::string grant = "`sudo setcap cap_net_bind_service=+ep build/velmora`";
    const std::string high = "`velmora --listen 127.0.0.1:5300`.";
    const std::vector<CapabilityCase> cases = {
        {"Missing", 53, 1024, true,
         "build/velmora does not hold the capability (linking it again, as make run does, or "
         "copying it drops it); grant it again with " +
             grant + ", or listen on a high port, e.g. " + high},
        {"HeldOrRoot", 53, 1024, false,
         "Grant it once with " + grant + ", or listen on a high port, e.g. " + high},
        // Denied above the privileged range: the capability is not the cause.
        {"MissingButPortNotPrivileged", 1500, 1024, true,
         "Grant it once with " + grant + ", or listen on a high port, e.g. " + high},
    };
    for (const CapabilityCase& c : cases) {
        const std::string text = ComposeBindFailureText(
            "127.0.0.1", c.Port, {TBindProblem::NotPermitted, EACCES, "UDP"}, {}, "build/velmora",
            c.UnprivilegedPortStart, c.CapabilityMissing);
        // The first line says "ports below 1024" in every case, even for port 1500, where only the
        // second line changes.
        EXPECT_EQ(text, "Bind failed\n127.0.0.1:" + std::to_string(c.Port) +
                            " (UDP): permission denied; ports below 1024 need root or the "
                            "capability CAP_NET_BIND_SERVICE.\n" +
                            c.SecondLine)
            << c.Label;
    }
}

// A copy of a program without file capabilities, and the same file once it
// holds cap_net_bind_service (written as setcap writes it), or other ones.
TEST(FileLacksBindCapabilityTest, ReadsTheFilesCapabilities)
{
    // mkdtemp needs a writable pattern, which it rewrites in place.
    char pattern[] = "/tmp/velmora-cap-XXXXXX";
    const std::string folder = ::mkdtemp(pattern);
    const std::string program = folder + "/velmora";
    // The file's content does not matter; only its security.capability attribute is read.
    std::ofstream(program) << "#!/bin/sh\n";
    // A fresh file has no capability attribute, so it lacks the bind capability.
    EXPECT_TRUE(FileLacksBindCapability(program));
    EXPECT_FALSE(FileLacksBindCapability(folder + "/missing")) << "cannot tell: not lacking";

    // Revision 2 with the effective flag, permitted sets low and high,
    // inheritable sets zero: bit 10 is cap_net_bind_service, bit 12
    // cap_net_admin.
    const auto capabilities = [](const std::string& permittedLow) {
        // Only the low word of the permitted set changes between the two attributes written below.
        return test::Wire("01 00 00 02 " + permittedLow + " 00 00 00 00 00 00 00 00 00 00 00 00");
    };
    const std::string bind = capabilities("00 04 00 00");
    // Writing security.capability needs privilege the test may not have; on failure the folder is
    // removed before skipping.
    if (::setxattr(program.c_str(), "security.capability", bind.data(), bind.size(), 0) != 0) {
        fs::remove_all(folder);
        GTEST_SKIP() << "cannot set file capabilities here: " << std::strerror(errno);
    }
    EXPECT_FALSE(FileLacksBindCapability(program));
    const std::string admin = capabilities("00 10 00 00");
    // Overwriting the attribute with a set that has other capability bits but not bit 10 must
    // count as lacking again.
    ASSERT_EQ(::setxattr(program.c_str(), "security.capability", admin.data(), admin.size(), 0), 0);
    EXPECT_TRUE(FileLacksBindCapability(program));
    fs::remove_all(folder);
}

} // namespace
} // namespace velmora::shell

// The shell's test programs bring their own main.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
