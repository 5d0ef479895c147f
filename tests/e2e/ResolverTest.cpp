// The real server asked by a real stub resolver: glibc's getaddrinfo with
// AF_UNSPEC (tests/e2e/ResolverProbe.cpp, run as a process of its own so
// that this one's resolver stays as it was) gets the IPv4 and the IPv6
// addresses of an entry from the binary serving on 127.0.0.1.
#include "ServerProcess.h"
#include "support/common/Printers.h"
#include "support/common/TempFolder.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace velmora::e2e {
namespace {

using velmora::test::CaseName;
using velmora::test::PrintTo;

constexpr std::string_view Zone = "[Private Domain Authoruty]\n"
                                  "dual.lan=192.0.2.10,fd00::10@\n"
                                  "v4.lan=192.0.2.20@\n"
                                  "v6.lan=fd00::30@\n"
                                  "www.lan=dual.lan\n";

struct ProbeCase
{
    const char* Name;
    const char* Asked;
    std::vector<std::string> Addresses; // sorted
};

class ResolverTest : public testing::TestWithParam<ProbeCase>
{
};

std::vector<std::string> SortedLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    return lines;
}

TEST_P(ResolverTest, GetaddrinfoGetsEveryAddressOfTheName)
{
    const ProbeCase& c = GetParam();
    const test::TempFolder folder;
    ServerProcess server;
    ASSERT_TRUE(server.StartServing(folder.Write("velmora.INI", Zone))) << server.Stderr();

    ServerProcess probe;
    probe.UseBinary(VELMORA_RESOLVER_PROBE);
    ASSERT_TRUE(probe.Spawn({std::to_string(server.Port()), c.Asked}));
    // The probe gives up after one try of two seconds per question; the wait
    // only keeps a hung probe from hanging the test.
    EXPECT_EQ(probe.WaitExit(10s), 0) << probe.Stderr();
    EXPECT_EQ(SortedLines(probe.Stdout()), c.Addresses) << probe.Stderr();
    EXPECT_EQ(server.Stop(), 0) << server.Stderr();
}

INSTANTIATE_TEST_SUITE_P(Names, ResolverTest,
                         testing::ValuesIn(std::vector<ProbeCase>{
                             {"DualEntry", "dual.lan", {"192.0.2.10", "fd00::10"}},
                             {"AliasOfDualEntry", "www.lan", {"192.0.2.10", "fd00::10"}},
                             {"Ipv4Only", "v4.lan", {"192.0.2.20"}},
                             {"Ipv6Only", "v6.lan", {"fd00::30"}},
                         }),
                         CaseName<ProbeCase>);

} // namespace
} // namespace velmora::e2e
