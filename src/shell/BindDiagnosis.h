// Why the service could not listen, told in words the user can act on.
// After the listeners failed to open, a probe binds the same address and
// port the way the service does (TCP with a listen, then UDP) to learn the
// system's reason; for an address in use, the holding processes are found
// through the socket tables and descriptor links under /proc. The probe
// opens nothing that outlives it; the service code is left alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace velmora::shell {

enum class TBindProblem
{
    None,            // the probe bound both: the address was free again
    BadAddress,      // not a numeric IPv4 or IPv6 address
    InUse,           // EADDRINUSE
    NotPermitted,    // EACCES or EPERM: a privileged port
    AddressNotLocal, // EADDRNOTAVAIL: no interface has the address
    Other
};

struct TBindProbe
{
    TBindProblem Problem = TBindProblem::None;
    int Error = 0;              // errno of the failed call
    std::string_view Transport; // "TCP" or "UDP": the one that failed
};

// Binds a TCP socket (and listens on it), then a UDP socket, to the address
// (IPv4, or IPv6 without brackets) and port with address reuse, IPv6 ones
// IPv6 only, as the service's listeners do, and closes both. Reports the
// first failure; a scope that names no interface is ENODEV.
[[nodiscard]] TBindProbe ProbeBind(std::string_view address, std::uint16_t port);

struct TPortHolder
{
    pid_t Pid = 0;
    std::string Name; // the base name of the program's first argument
};

// The processes holding a socket that keeps `address`:`port` from being
// bound: a TCP listener or a UDP socket on that port whose address is the
// same, or either is the any address. For an IPv4 address IPv4 sockets
// first, then IPv6 "::" and mapped addresses when no IPv4 socket matches;
// for an IPv6 address IPv6 sockets only, as the service's IPv6 sockets are
// IPv6 only. `procRoot` is the /proc to read
// (tests give a fixture). Processes the caller may not inspect are not
// found; an empty list means none could be named.
[[nodiscard]] std::vector<TPortHolder> FindPortHolders(std::string_view address, std::uint16_t port,
                                                       bool tcp,
                                                       const std::string& procRoot = "/proc");

// Whether the program file at `path` is known to hold no
// cap_net_bind_service in its permitted set: it has no file capabilities,
// or they leave that one out. False when it holds it or when that cannot be
// told (no such file, a file system without extended attributes).
[[nodiscard]] bool FileLacksBindCapability(const std::string& path);

// The text of the error box: "Bind failed", then the address and port, the
// reason and what to do about it. `programPath` names the program in the
// advice; `unprivilegedPortStart` is the lowest port anyone may bind;
// `capabilityMissing` says that a process other than root runs a program
// file without the capability (building the program again or copying it
// drops the capability that setcap gave).
[[nodiscard]] std::string
ComposeBindFailureText(std::string_view address, std::uint16_t port, const TBindProbe& probe,
                       const std::vector<TPortHolder>& holders, std::string_view programPath,
                       int unprivilegedPortStart, bool capabilityMissing = false);

// Probes, looks for holders when the address is in use, and composes the
// text for this machine.
[[nodiscard]] std::string BindFailureText(std::string_view address, std::uint16_t port,
                                          std::string_view programPath);

} // namespace velmora::shell
