/*
 * Explains why a listen address could not be opened, as text for the user. BindFailureText first
 * probes the address by binding a TCP socket, then a UDP socket, and maps the errno to a
 * TBindProblem. When the port is in use, it finds the socket inodes that block it in the /proc/net
 * tables, then finds the processes whose descriptors point to those inodes. When permission is
 * denied, it checks the capability attribute of the program file and the first unprivileged port.
 * ComposeBindFailureText turns the findings into the message; procRoot lets the process search
 * read a different /proc.
 */
#include "shell/BindDiagnosis.h"

#include "net/SocketLayer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <netinet/in.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace velmora::shell {

namespace {

// Used when the sysctl file cannot be read or holds a value outside 0 to 65536.
constexpr int DefaultUnprivilegedPortStart = 1024;

// The extended attribute that holds a file's capabilities: a little-endian
// 32-bit revision word, then the permitted and inheritable sets, 32 bits
// each per word of capability numbers.
constexpr const char* FileCapabilityAttribute = "security.capability";
// The capability's bit number, which falls inside the first 32-bit word of the permitted set.
constexpr int CapNetBindService = 10;
// The permitted set starts right after the 4-byte revision word.
constexpr std::size_t CapabilityPermittedOffset = 4;

// An address of either family to bind.
union LocalAddress {
    // Any gives the family field that both address forms share, so a LocalAddress can be passed to
    // bind whichever family it holds.
    sockaddr Any;
    sockaddr_in V4;
    sockaddr_in6 V6;
};

// Binds one socket of the kind and gives errno of the failed step, or 0.
// An IPv6 socket is IPv6 only, as the service's are.
int TryBind(int type, const LocalAddress& address)
{
    const int family = address.Any.sa_family;
    const int socket = ::socket(family, type | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return errno;
    const int on = 1;
    // The length must match the member that was filled, or bind would read the wrong structure
    // size.
    const socklen_t length = family == AF_INET6 ? sizeof address.V6 : sizeof address.V4;
    int error = 0;
    // IPV6_V6ONLY must be set before bind. With SO_REUSEADDR, leftover connections of an earlier
    // run do not make the port look taken. TCP is carried through listen, as a listener must be;
    // any failing step leaves errno for the result, and the socket is closed either way.
    if ((family == AF_INET6 &&
         ::setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) ||
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(socket, &address.Any, length) != 0 ||
        (type == SOCK_STREAM && ::listen(socket, 1) != 0))
        error = errno;
    ::close(socket);
    return error;
}

TBindProblem ProblemOf(int error)
{
    // EACCES and EPERM both mean the process may not bind there, so they share one problem.
    switch (error) {
    case 0:
        return TBindProblem::None;
    case EADDRINUSE:
        return TBindProblem::InUse;
    case EACCES:
    case EPERM:
        return TBindProblem::NotPermitted;
    case EADDRNOTAVAIL:
        return TBindProblem::AddressNotLocal;
    default:
        return TBindProblem::Other;
    }
}

// The bytes of an address as /proc/net prints them: 32-bit words in hex,
// each the host-order value of four bytes in network order.
bool DecodeProcAddress(std::string_view hex, std::vector<unsigned char>& bytes)
{
    // Each word is 8 hex digits: one word for IPv4, four for IPv6. Any other length or a non-hex
    // digit is rejected.
    if (hex.empty() || hex.size() % 8 != 0)
        return false;
    bytes.clear();
    for (std::size_t at = 0; at < hex.size(); at += 8) {
        std::uint32_t word = 0;
        for (const char c : hex.substr(at, 8)) {
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                     : -1;
            if (digit < 0)
                return false;
            // The digits are read as one number, and memcpy lays it out in host order. On a
            // little-endian host, "0100007F" gives bytes 7F 00 00 01, which is 127.0.0.1.
            word = word << 4 | static_cast<std::uint32_t>(digit);
        }
        unsigned char four[4];
        std::memcpy(four, &word, sizeof four);
        bytes.insert(bytes.end(), four, four + 4);
    }
    return true;
}

bool AllZero(const unsigned char* begin, const unsigned char* end)
{
    return std::all_of(begin, end, [](unsigned char b) { return b == 0; });
}

// Whether a socket bound to `bytes` (4 or 16) keeps `wanted` (4 bytes, or
// 16 for IPv6) from being bound: the same address, or either one is the any
// address. The service's IPv6 sockets are IPv6 only, so IPv4 sockets never
// keep them from binding, nor they IPv4 ones; another program's "::" socket
// may take IPv4 as well.
bool Overlaps(const std::vector<unsigned char>& bytes, const std::vector<unsigned char>& wanted)
{
    const bool wantedAny = AllZero(wanted.data(), wanted.data() + wanted.size());
    if (bytes.size() != 4 && bytes.size() != 16)
        return false;
    const bool any = AllZero(bytes.data(), bytes.data() + bytes.size());
    // Same family: an any-address on either side blocks, and so do equal bytes.
    if (bytes.size() == wanted.size())
        return any || wantedAny || bytes == wanted;
    // An IPv4 socket never blocks an IPv6 address, because the service's IPv6 sockets are IPv6
    // only.
    if (wanted.size() != 4)
        return false;
    if (any)
        return true; // "::" takes IPv4 as well unless it is IPv6 only
    static constexpr unsigned char Mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (!std::equal(bytes.begin(), bytes.begin() + 12, Mapped))
        return false;
    return AllZero(bytes.data() + 12, bytes.data() + 16) || wantedAny ||
           std::equal(bytes.begin() + 12, bytes.end(), wanted.begin());
}

// Socket inodes of one /proc/net table that block the address and port.
void CollectInodes(const std::string& table, const std::vector<unsigned char>& wanted,
                   std::uint16_t port, bool tcp, std::set<std::string>& inodes)
{
    // An unreadable table yields no lines, so it adds no inodes.
    std::ifstream file(table);
    std::string line;
    std::getline(file, line); // the column titles
    std::vector<unsigned char> bytes;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        // The first ten whitespace-separated columns; rows with fewer are skipped.
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode))
            continue;
        const std::size_t colon = local.find(':');
        if (colon == std::string::npos || !DecodeProcAddress(local.substr(0, colon), bytes))
            continue;
        // The port after the colon is hex, so "0035" is port 53.
        const unsigned long localPort = std::strtoul(local.c_str() + colon + 1, nullptr, 16);
        // A TCP socket blocks a listener with address reuse only while it
        // listens (state 0A).
        if (localPort != port || (tcp && state != "0A") || inode == "0" || !Overlaps(bytes, wanted))
            continue;
        inodes.insert(inode);
    }
}

std::string ProgramName(const std::string& processFolder)
{
    // The first NUL-ended field of cmdline is the program as started. When that field is empty,
    // comm gives the name instead.
    std::ifstream cmdline(processFolder + "/cmdline", std::ios::binary);
    std::string first;
    std::getline(cmdline, first, '\0');
    if (!first.empty()) {
        // Programs that rewrite their title may put blanks after the name.
        first = first.substr(0, first.find(' '));
        // With no slash, rfind gives npos, and npos + 1 wraps to 0, so the whole text is kept.
        return first.substr(first.rfind('/') + 1);
    }
    std::ifstream comm(processFolder + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// As users write it: IPv6 in brackets.
std::string Endpoint(std::string_view address, std::uint16_t port)
{
    if (net::IsIpv6Text(address))
        return "[" + std::string(address) + "]:" + std::to_string(port);
    return std::string(address) + ":" + std::to_string(port);
}

std::string BaseName(std::string_view path)
{
    // Same wrap as in ProgramName: without a slash the whole path is the name.
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

int ReadUnprivilegedPortStart()
{
    std::ifstream file("/proc/sys/net/ipv4/ip_unprivileged_port_start");
    int start = DefaultUnprivilegedPortStart;
    if (!(file >> start) || start < 0 || start > 65536)
        start = DefaultUnprivilegedPortStart;
    return start;
}

} // namespace

// True only when the file has no capability attribute (ENODATA), or has one whose permitted set
// lacks the bit. Any other getxattr error, or an attribute too short to read, gives false, so no
// capability hint is added.
bool FileLacksBindCapability(const std::string& path)
{
    unsigned char value[64] = {};
    const ssize_t length = ::getxattr(path.c_str(), FileCapabilityAttribute, value, sizeof value);
    if (length < 0)
        return errno == ENODATA;
    if (static_cast<std::size_t>(length) < CapabilityPermittedOffset + 4)
        return false;
    const unsigned char* permitted = value + CapabilityPermittedOffset;
    // The word is put together byte by byte as little-endian, so the result does not depend on the
    // host's byte order.
    const std::uint32_t low = static_cast<std::uint32_t>(permitted[0]) |
                              static_cast<std::uint32_t>(permitted[1]) << 8 |
                              static_cast<std::uint32_t>(permitted[2]) << 16 |
                              static_cast<std::uint32_t>(permitted[3]) << 24;
    return (low & (1u << CapNetBindService)) == 0;
}

TBindProbe ProbeBind(std::string_view address, std::uint16_t port)
{
    // Zeroed, so the fields that are not set, such as sin_zero, are zero.
    LocalAddress local{};
    const std::string text(address);
    // c_str would cut the text at an embedded NUL and probe a different address, so such text is
    // refused first.
    if (text.find('\0') != std::string::npos)
        return {TBindProblem::BadAddress, EINVAL, {}};
    // When the full text does not parse but the part before '%' does, the scope is at fault. That
    // case is reported as ENODEV on TCP, the first transport that would have bound.
    if (net::IsIpv6Text(text)) {
        if (!net::ParseIpv6Address(text, port, local.V6)) {
            // A good address whose scope names no interface.
            in6_addr bare{};
            if (::inet_pton(AF_INET6, text.substr(0, text.find('%')).c_str(), &bare) == 1)
                return {TBindProblem::Other, ENODEV, "TCP"};
            return {TBindProblem::BadAddress, EINVAL, {}};
        }
    } else {
        local.V4.sin_family = AF_INET;
        local.V4.sin_port = htons(port);
        if (::inet_pton(AF_INET, text.c_str(), &local.V4.sin_addr) != 1)
            return {TBindProblem::BadAddress, EINVAL, {}};
    }
    // TCP is probed first, and UDP only when TCP binds, so Transport names the first transport
    // that fails. When both bind, the problem is None: the address has become free since the start
    // failed.
    if (const int error = TryBind(SOCK_STREAM, local); error != 0)
        return {ProblemOf(error), error, "TCP"};
    if (const int error = TryBind(SOCK_DGRAM, local); error != 0)
        return {ProblemOf(error), error, "UDP"};
    return {};
}

std::vector<TPortHolder> FindPortHolders(std::string_view address, std::uint16_t port, bool tcp,
                                         const std::string& procRoot)
{
    const std::string text(address);
    const bool v6 = net::IsIpv6Text(text);
    std::vector<unsigned char> wanted(v6 ? 16 : 4);
    // The scope is dropped, so the search matches the address whatever its interface. Unparsable
    // text gives no holders.
    if (::inet_pton(v6 ? AF_INET6 : AF_INET, text.substr(0, text.find('%')).c_str(),
                    wanted.data()) != 1)
        return {};
    const std::string kind = tcp ? "tcp" : "udp";
    std::set<std::string> inodes;
    // An IPv4 address is looked up in the IPv4 table first. Only when that finds nothing is the
    // IPv6 table searched, where a "::" or mapped socket may block it. IPv6 addresses are looked
    // up only in the IPv6 table.
    if (!v6)
        CollectInodes(procRoot + "/net/" + kind, wanted, port, tcp, inodes);
    if (inodes.empty())
        CollectInodes(procRoot + "/net/" + kind + "6", wanted, port, tcp, inodes);
    std::vector<TPortHolder> holders;
    if (inodes.empty())
        return holders;

    DIR* processes = ::opendir(procRoot.c_str());
    if (processes == nullptr)
        return holders;
    while (const dirent* process = ::readdir(processes)) {
        const std::string_view pid = process->d_name;
        // Only folders whose names are all digits are processes.
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string_view::npos)
            continue;
        const std::string folder = procRoot + "/" + std::string(pid);
        DIR* descriptors = ::opendir((folder + "/fd").c_str());
        if (descriptors == nullptr)
            continue; // gone, or not ours to inspect
        bool holds = false;
        while (const dirent* descriptor = ::readdir(descriptors)) {
            if (descriptor->d_name[0] == '.')
                continue;
            // A link "socket:[12345]" fits in the buffer; the read leaves room and the length
            // bounds the view, so no terminator is needed.
            char target[64];
            const std::string link = folder + "/fd/" + descriptor->d_name;
            const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
            if (length <= 0)
                continue;
            const std::string_view value(target, static_cast<std::size_t>(length));
            // The link "socket:[12345]" gives the inode "12345", which is looked up in the set. A
            // size above 9 ensures the inode text is not empty.
            if (value.size() > 9 && value.substr(0, 8) == "socket:[" && value.back() == ']' &&
                inodes.count(std::string(value.substr(8, value.size() - 9))) != 0) {
                holds = true;
                break;
            }
        }
        ::closedir(descriptors);
        // The break above lists each process once, even when it holds several matching sockets.
        if (holds)
            holders.push_back({static_cast<pid_t>(std::strtol(process->d_name, nullptr, 10)),
                               ProgramName(folder)});
    }
    ::closedir(processes);
    // Sorting by pid makes the order independent of the order readdir returns.
    std::sort(holders.begin(), holders.end(),
              [](const TPortHolder& a, const TPortHolder& b) { return a.Pid < b.Pid; });
    return holders;
}

std::string ComposeBindFailureText(std::string_view address, std::uint16_t port,
                                   const TBindProbe& probe, const std::vector<TPortHolder>& holders,
                                   std::string_view programPath, int unprivilegedPortStart,
                                   bool capabilityMissing)
{
    const std::string where = Endpoint(address, port);
    // Commands in the message use the program's base name; the setcap hints below use the full
    // path.
    const std::string program = programPath.empty() ? "velmora" : BaseName(programPath);
    std::string text = "Bind failed\n";
    switch (probe.Problem) {
    case TBindProblem::InUse: {
        text += where + " (" + std::string(probe.Transport) + ") is in use by another program";
        if (holders.empty()) {
            // With no holder found, for example when no process could be inspected, the message
            // points to ss instead.
            text += "; `sudo ss -lntup 'sport = :" + std::to_string(port) + "'` shows which.\n";
        } else {
            text += ": ";
            for (std::size_t i = 0; i < holders.size(); ++i)
                text += (i == 0 ? "" : ", ") + holders[i].Name + " (process " +
                        std::to_string(holders[i].Pid) + ")";
            text += ".\n";
        }
        if (port == 53 && address != "127.0.0.1" && !net::IsIpv6Text(address))
            text += "On most desktops systemd-resolved holds 127.0.0.53:53; `" + program +
                    " --listen 127.0.0.1:53` serves beside it.\n";
        else
            text += "Stop that program, or choose another address or port with `" + program +
                    " --listen ADDRESS:PORT`.\n";
        break;
    }
    case TBindProblem::NotPermitted: {
        const std::string path(programPath.empty() ? program : programPath);
        text += where + " (" + std::string(probe.Transport) + "): permission denied; ports below " +
                std::to_string(unprivilegedPortStart) +
                " need root or the capability CAP_NET_BIND_SERVICE.\n";
        // setcap marks one file: a build that links the program again, or a
        // copy, has lost the mark without a word, so say so.
        if (capabilityMissing && port < unprivilegedPortStart)
            text += path +
                    " does not hold the capability (linking it again, as make run does, or "
                    "copying it drops it); grant it again with `sudo setcap "
                    "cap_net_bind_service=+ep " +
                    path + "`, or listen on a high port, e.g. `" + program +
                    " --listen 127.0.0.1:5300`.\n";
        else
            text += "Grant it once with `sudo setcap cap_net_bind_service=+ep " + path +
                    "`, or listen on a high port, e.g. `" + program +
                    " --listen 127.0.0.1:5300`.\n";
        break;
    }
    case TBindProblem::AddressNotLocal:
        text += where + ": no network interface of this machine has the address " +
                std::string(address) + ".\nListen on one of its own addresses, or on " +
                (net::IsIpv6Text(address) ? "[::]" : "0.0.0.0") + ".\n";
        break;
    case TBindProblem::BadAddress:
        text += where + ": not a numeric IPv4 or IPv6 address.\n";
        break;
    case TBindProblem::Other:
        text += where + " (" + std::string(probe.Transport) + "): " + std::strerror(probe.Error) +
                ".\n";
        break;
    case TBindProblem::None:
        text += where + " could not be opened, but is free now; start again to retry.\n";
        break;
    }
    // Every case ends its text with '\n', so exactly that break is removed.
    text.pop_back(); // the last line break
    return text;
}

std::string BindFailureText(std::string_view address, std::uint16_t port,
                            std::string_view programPath)
{
    const TBindProbe probe = ProbeBind(address, port);
    std::vector<TPortHolder> holders;
    // Holders are looked up only for InUse, in the table of the transport that failed.
    if (probe.Problem == TBindProblem::InUse)
        holders = FindPortHolders(address, port, probe.Transport == "TCP");
    // Root needs no capability, so the attribute is read only when a non-root process was denied
    // permission.
    const bool capabilityMissing = probe.Problem == TBindProblem::NotPermitted &&
                                   ::geteuid() != 0 &&
                                   FileLacksBindCapability(std::string(programPath));
    return ComposeBindFailureText(address, port, probe, holders, programPath,
                                  ReadUnprivilegedPortStart(), capabilityMissing);
}

} // namespace velmora::shell
