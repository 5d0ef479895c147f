// The answer builder: whole replies for each kind of question and zone entry,
// from a request through PrepareReply and BuildAnswer against INI text held
// in memory. Each case gives the reply twice: its records as readable lines, which
// the test client's own decoder must read from the reply, and its bytes. Every
// record sits in the answer section; names are compressed against the whole
// message built so far (longest suffix first, earliest occurrence).
//
// The authority settings of every case: name servers ns1.example.com and
// ns2.example.com, mailbox admin.example.com, SOA numbers 2024010101 (78 a3 f1
// 75), 3600, 600, 86400 and 300. TTLs are 300 (00 00 01 2c), the SOA minimum,
// or 120 (00 00 00 78) for entries marked "!".
#include "query/AnswerBuilder.h"

#include "config/AuthoritySettings.h"
#include "platform/ProfileFile.h"
#include "query/RequestContext.h"
#include "query/RequestPipeline.h"
#include "support/common/DnsTestClient.h"
#include "support/common/Notation.h"
#include "support/common/Printers.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace velmora::query {
namespace {

using test::CaseName;
using test::Hex;
using test::PrintTo;
using test::Wire;

constexpr std::string_view AuthorityIni = "[Common Domain Authority]\n"
                                          "NS=ns1.example.com,ns2.example.com\n"
                                          "SOANumbers=2024010101,3600,600,86400,300\n"
                                          "Hostmaster=admin@example.com\n";

// The address the local host name resolves to (a numeric host name, so that
// no look-up leaves the machine).
constexpr const char* LocalHost = "127.0.0.5";
// A local host name whose lookup fails. A name holding a zero byte is refused
// before any resolver is asked, so the failure never leaves the machine.
const std::string UnresolvableHost("no\0such.host", 13);

std::string Repeat(std::string_view text, int times)
{
    std::string repeated;
    for (int i = 0; i < times; ++i)
        repeated.append(text);
    return repeated;
}

const std::string Label64(64, 'a');

// The zone of most cases. No catch-all key, so that a name nothing fits stays
// unanswered.
std::string BaseZone()
{
    return "example.com=192.0.2.1,192.0.2.2@mail.example.com\n"
           "web.example.com=!10.0.0.1@\n"
           "alias.example.com=web.example.com\n"
           "dyn.example.com=!other.name\n"
           "rr.example.com=10.0.0.1,10.0.0.2,10.0.0.3@\n"
           "mx.example.com=@mx1.example.com,,mx3.example.com\n"
           "mx2.example.com=10.0.0.9@m1.example.com,m2.example.com\n"
           "one.name=other.name\n"
           "other.name=1.2.3.4@\n"
           "a.loop=b.loop\n"
           "b.loop=a.loop\n"
           "self.loop=self.loop\n"
           "sub.example.com=~ns1.sub.example.com,,ns2.other.net\n"
           "todel.example.com=sub.example.com\n"
           "tofwd.example.com=fwd.example.com\n"
           "*.wild.example.com=10.1.1.1@\n"
           "fwd.example.com=^127.0.0.1:5353\n"
           "empty.example.com=\n"
           "1.2.3.4=host.name\n"
           "10.0.0.1=!web.example.com\n"
           "www.example.com=web.example.com.\n"
           "long.example.com=" +
           Label64 +
           ".example.com\n"
           "bad.example.com=ok.example.com\n"
           "ok.example.com=" +
           Label64 + ".example.com\n";
}

const std::string CatchAllZone = "*=9.9.9.9@\n"
                                 "toall.name=nowhere.name\n";

struct AnswerCase
{
    std::string Name;
    std::string Zone;
    std::string Question; // notation: name, type and class as asked
    bool Udp;
    std::uint32_t RequestCount;
    // The reply's records, one line each, as the test client decodes them.
    std::string Records;
    std::string Reply; // notation of the whole reply; empty: no reply
    std::string LocalHostName = LocalHost;
};

// Questions, in notation. Offsets of the labels that later names point to are
// noted where they matter.
// rr.example.com: example at 0x0f
constexpr const char* RrA = "02 'rr' 07 'example' 03 'com' 00 00 01 00 01";
// example.com: the name at 0x0c
constexpr const char* Apex = "07 'example' 03 'com' 00";
// web.example.com: example at 0x10
constexpr const char* Web = "03 'web' 07 'example' 03 'com' 00";
// sub.example.com: the name at 0x0c, example at 0x10
constexpr const char* Sub = "03 'sub' 07 'example' 03 'com' 00";
// 1.0.0.127.in-addr.arpa
constexpr const char* Loopback = "01 '1' 01 '0' 01 '0' 03 '127' 07 'in-addr' 04 'arpa' 00";

std::string Q(std::string_view name, std::string_view typeAndClass)
{
    return std::string(name) + " " + std::string(typeAndClass);
}

// SOA record data for an owner whose example.com lies at `examplePointer`:
// ns1.example.com, admin.example.com, then the five numbers.
std::string SoaRecord(std::string_view examplePointer)
{
    return "c0 0c 00 06 00 01 00 00 01 2c 00 22 03 'ns1' " + std::string(examplePointer) +
           " 05 'admin' " + std::string(examplePointer) +
           " 78 a3 f1 75 00 00 0e 10 00 00 02 58 00 01 51 80 00 00 01 2c ";
}

// The same record as the test client reads it.
std::string SoaLine(std::string_view owner)
{
    return std::string(owner) +
           ". 300 IN SOA ns1.example.com. admin.example.com. 2024010101 3600 600 86400 300\n";
}

std::vector<AnswerCase> AnswerCases()
{
    const std::string zone = BaseZone();
    return {
        // --- A, round robin: item ((position + counter) mod 3) + 1.
        {"RoundRobinCounter0", zone, RrA, true, 0,
         "rr.example.com. 300 IN A 10.0.0.2\n"
         "rr.example.com. 300 IN A 10.0.0.3\n"
         "rr.example.com. 300 IN A 10.0.0.1\n",
         "12 34 85 00 00 01 00 03 00 00 00 00" +
             Q("02 'rr' 07 'example' 03 'com' 00", "00 01 00 01") +
             "c0 0c 00 01 00 01 00 00 01 2c 00 04 0a 00 00 02"
             "c0 0c 00 01 00 01 00 00 01 2c 00 04 0a 00 00 03"
             "c0 0c 00 01 00 01 00 00 01 2c 00 04 0a 00 00 01"},
        {"RoundRobinCounter1", zone, RrA, true, 1,
         "rr.example.com. 300 IN A 10.0.0.3\n"
         "rr.example.com. 300 IN A 10.0.0.1\n"
         "rr.example.com. 300 IN A 10.0.0.2\n",
         "12 34 85 00 00 01 00 03 00 00 00 00" +
             Q("02 'rr' 07 'example' 03 'com' 00", "00 01 00 01") +
             "c0 0c 00 01 00 01 00 00 01 2c 00 04 0a 00 00 03"
             "c0 0c 00 01 00 01 00 00 01 2c 00 04 0a 00 00 01"
             "c0 0c 00 01 00 01 00 00 01 2c 00 04 0a 00 00 02"},
        {"RoundRobinCounter2", zone, RrA, true, 2,
         "rr.example.com. 300 IN A 10.0.0.1\n"
         "rr.example.com. 300 IN A 10.0.0.2\n"
         "rr.example.com. 300 IN A 10.0.0.3\n",
         "12 34 85 00 00 01 00 03 00 00 00 00" +
             Q("02 'rr' 07 'example' 03 'com' 00", "00 01 00 01") +
             "c0 0c 00 01 00 01 00 00 01 2c 00 04 0a 00 00 01"
             "c0 0c 00 01 00 01 00 00 01 2c 00 04 0a 00 00 02"
             "c0 0c 00 01 00 01 00 00 01 2c 00 04 0a 00 00 03"},
        // Only the counter's low 16 bits count: 65537 rotates as 1.
        {"RoundRobinCounterLow16Bits", zone, RrA, true, 65537,
         "rr.example.com. 300 IN A 10.0.0.3\n"
         "rr.example.com. 300 IN A 10.0.0.1\n"
         "rr.example.com. 300 IN A 10.0.0.2\n",
         "12 34 85 00 00 01 00 03 00 00 00 00" +
             Q("02 'rr' 07 'example' 03 'com' 00", "00 01 00 01") +
             "c0 0c 00 01 00 01 00 00 01 2c 00 04 0a 00 00 03"
             "c0 0c 00 01 00 01 00 00 01 2c 00 04 0a 00 00 01"
             "c0 0c 00 01 00 01 00 00 01 2c 00 04 0a 00 00 02"},
        // 65535 + position is summed without 16-bit wrap-around: 65536 mod 3 = 1.
        {"RoundRobinCounter65535", zone, RrA, true, 65535,
         "rr.example.com. 300 IN A 10.0.0.2\n"
         "rr.example.com. 300 IN A 10.0.0.3\n"
         "rr.example.com. 300 IN A 10.0.0.1\n",
         "12 34 85 00 00 01 00 03 00 00 00 00" +
             Q("02 'rr' 07 'example' 03 'com' 00", "00 01 00 01") +
             "c0 0c 00 01 00 01 00 00 01 2c 00 04 0a 00 00 02"
             "c0 0c 00 01 00 01 00 00 01 2c 00 04 0a 00 00 03"
             "c0 0c 00 01 00 01 00 00 01 2c 00 04 0a 00 00 01"},
        // The dynamic mark gives A records the TTL 120.
        {"DynamicAddress", zone, Q(Web, "00 01 00 01"), true, 0,
         "web.example.com. 120 IN A 10.0.0.1\n",
         "12 34 85 00 00 01 00 01 00 00 00 00" + Q(Web, "00 01 00 01") +
             "c0 0c 00 01 00 01 00 00 00 78 00 04 0a 00 00 01"},

        // An AAAA record: sixteen bytes of data, after the A records of ANY.
        {"DualEntryAny", "d.lan=10.0.0.1,fd00::1@\n", "01 'd' 03 'lan' 00 00 ff 00 01", true, 0,
         SoaLine("d.lan") + "d.lan. 300 IN NS ns1.example.com.\n"
                            "d.lan. 300 IN NS ns2.example.com.\n"
                            "d.lan. 300 IN A 10.0.0.1\n"
                            "d.lan. 300 IN AAAA fd00::1\n",
         "12 34 85 00 00 01 00 05 00 00 00 00"
         "01 'd' 03 'lan' 00 00 ff 00 01"
         "c0 0c 00 06 00 01 00 00 01 2c 00 38 03 'ns1' 07 'example' 03 'com' 00"
         "05 'admin' 07 'example' 03 'com' 00"
         "78 a3 f1 75 00 00 0e 10 00 00 02 58 00 01 51 80 00 00 01 2c"
         "c0 0c 00 02 00 01 00 00 01 2c 00 02 c0 23"
         "c0 0c 00 02 00 01 00 00 01 2c 00 06 03 'ns2' c0 27"
         "c0 0c 00 01 00 01 00 00 01 2c 00 04 0a 00 00 01"
         "c0 0c 00 1c 00 01 00 00 01 2c 00 10 fd 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01"},

        // --- MX: preference 10 per position, empty items keep their place.
        {"MxEmptyMiddleItem", zone, "02 'mx' 07 'example' 03 'com' 00 00 0f 00 01", true, 0,
         "mx.example.com. 300 IN MX 10 mx1.example.com.\n"
         "mx.example.com. 300 IN MX 30 mx3.example.com.\n",
         "12 34 85 00 00 01 00 02 00 00 00 00"
         "02 'mx' 07 'example' 03 'com' 00 00 0f 00 01"
         "c0 0c 00 0f 00 01 00 00 01 2c 00 08 00 0a 03 'mx1' c0 0f"
         "c0 0c 00 0f 00 01 00 00 01 2c 00 08 00 1e 03 'mx3' c0 0f"},
        // An MX question gives no A records, an A question no MX records.
        {"MxWithoutAddresses", zone, "03 'mx2' 07 'example' 03 'com' 00 00 0f 00 01", true, 0,
         "mx2.example.com. 300 IN MX 10 m1.example.com.\n"
         "mx2.example.com. 300 IN MX 20 m2.example.com.\n",
         "12 34 85 00 00 01 00 02 00 00 00 00"
         "03 'mx2' 07 'example' 03 'com' 00 00 0f 00 01"
         "c0 0c 00 0f 00 01 00 00 01 2c 00 07 00 0a 02 'm1' c0 10"
         "c0 0c 00 0f 00 01 00 00 01 2c 00 07 00 14 02 'm2' c0 10"},
        {"AWithoutExchangers", zone, "03 'mx2' 07 'example' 03 'com' 00 00 01 00 01", true, 0,
         "mx2.example.com. 300 IN A 10.0.0.9\n",
         "12 34 85 00 00 01 00 01 00 00 00 00"
         "03 'mx2' 07 'example' 03 'com' 00 00 01 00 01"
         "c0 0c 00 01 00 01 00 00 01 2c 00 04 0a 00 00 09"},

        // --- Aliases.
        // The A record's owner other.name is written with a pointer to
        // "name" in the question: the CNAME data was itself compressed.
        {"AliasChain", zone, "03 'one' 04 'name' 00 00 01 00 01", true, 0,
         "one.name. 300 IN CNAME other.name.\n"
         "other.name. 300 IN A 1.2.3.4\n",
         "12 34 85 00 00 01 00 02 00 00 00 00"
         "03 'one' 04 'name' 00 00 01 00 01"
         "c0 0c 00 05 00 01 00 00 01 2c 00 08 05 'other' c0 10"
         "05 'other' c0 10 00 01 00 01 00 00 01 2c 00 04 01 02 03 04"},
        // A CNAME question is not followed: one CNAME.
        {"CnameQuestion", zone, "03 'one' 04 'name' 00 00 05 00 01", true, 0,
         "one.name. 300 IN CNAME other.name.\n",
         "12 34 85 00 00 01 00 01 00 00 00 00"
         "03 'one' 04 'name' 00 00 05 00 01"
         "c0 0c 00 05 00 01 00 00 01 2c 00 08 05 'other' c0 10"},
        // A dynamic alias: the CNAME has TTL 120, the target's records 300;
        // other.name is written out in the CNAME data (offset 0x2d).
        {"DynamicAlias", zone, Q("03 'dyn' 07 'example' 03 'com' 00", "00 01 00 01"), true, 0,
         "dyn.example.com. 120 IN CNAME other.name.\n"
         "other.name. 300 IN A 1.2.3.4\n",
         "12 34 85 00 00 01 00 02 00 00 00 00"
         "03 'dyn' 07 'example' 03 'com' 00 00 01 00 01"
         "c0 0c 00 05 00 01 00 00 00 78 00 0c 05 'other' 04 'name' 00"
         "c0 2d 00 01 00 01 00 00 01 2c 00 04 01 02 03 04"},
        // A static alias of a dynamic address entry.
        {"AliasToDynamicAddress", zone, Q("05 'alias' 07 'example' 03 'com' 00", "00 01 00 01"),
         true, 0,
         "alias.example.com. 300 IN CNAME web.example.com.\n"
         "web.example.com. 120 IN A 10.0.0.1\n",
         "12 34 85 00 00 01 00 02 00 00 00 00"
         "05 'alias' 07 'example' 03 'com' 00 00 01 00 01"
         "c0 0c 00 05 00 01 00 00 01 2c 00 06 03 'web' c0 12"
         "03 'web' c0 12 00 01 00 01 00 00 00 78 00 04 0a 00 00 01"},
        // A sub-name of an address entry answers as an alias of it.
        {"ParentAddressEntry", zone, Q("04 'host' 07 'example' 03 'com' 00", "00 01 00 01"), true,
         0,
         "host.example.com. 300 IN CNAME example.com.\n"
         "example.com. 300 IN A 192.0.2.2\n"
         "example.com. 300 IN A 192.0.2.1\n",
         "12 34 85 00 00 01 00 03 00 00 00 00"
         "04 'host' 07 'example' 03 'com' 00 00 01 00 01"
         "c0 0c 00 05 00 01 00 00 01 2c 00 02 c0 11"
         "c0 11 00 01 00 01 00 00 01 2c 00 04 c0 00 02 02"
         "c0 11 00 01 00 01 00 00 01 2c 00 04 c0 00 02 01"},
        // An alias is not followed into the catch-all entry.
        {"AliasIntoCatchAll", CatchAllZone, "05 'toall' 04 'name' 00 00 01 00 01", true, 0,
         "toall.name. 300 IN CNAME nowhere.name.\n",
         "12 34 85 00 00 01 00 01 00 00 00 00"
         "05 'toall' 04 'name' 00 00 01 00 01"
         "c0 0c 00 05 00 01 00 00 01 2c 00 0a 07 'nowhere' c0 12"},
        // A cycle ends after MaxAliasChain (16) CNAMEs. b.loop is never
        // written out, so it always points at "loop" in the question.
        {"AliasCycle", zone, "01 'a' 04 'loop' 00 00 01 00 01", true, 0,
         Repeat("a.loop. 300 IN CNAME b.loop.\n"
                "b.loop. 300 IN CNAME a.loop.\n",
                8),
         "12 34 85 00 00 01 00 10 00 00 00 00"
         "01 'a' 04 'loop' 00 00 01 00 01" +
             Repeat("c0 0c 00 05 00 01 00 00 01 2c 00 04 01 'b' c0 0e"
                    "01 'b' c0 0e 00 05 00 01 00 00 01 2c 00 02 c0 0c ",
                    8)},
        {"OwnAlias", zone, "04 'self' 04 'loop' 00 00 01 00 01", true, 0,
         Repeat("self.loop. 300 IN CNAME self.loop.\n", 16),
         "12 34 85 00 00 01 00 10 00 00 00 00"
         "04 'self' 04 'loop' 00 00 01 00 01" +
             Repeat("c0 0c 00 05 00 01 00 00 01 2c 00 02 c0 0c ", 16)},

        // An alias to a forwarded name is not followed (nor relayed).
        {"AliasToForwardedName", zone, "05 'tofwd' 07 'example' 03 'com' 00 00 01 00 01", false, 0,
         "tofwd.example.com. 300 IN CNAME fwd.example.com.\n",
         "12 34 85 00 00 01 00 01 00 00 00 00"
         "05 'tofwd' 07 'example' 03 'com' 00 00 01 00 01"
         "c0 0c 00 05 00 01 00 00 01 2c 00 06 03 'fwd' c0 12"},
        // An alias into a delegation: the NS records carry the alias target
        // as owner, and AA is cleared. sub.example.com was written with a
        // pointer, so neither its owner nor ns1.sub.example.com can point at it.
        {"AliasToDelegation", zone, "05 'todel' 07 'example' 03 'com' 00 00 01 00 01", true, 0,
         "todel.example.com. 300 IN CNAME sub.example.com.\n"
         "sub.example.com. 300 IN NS ns1.sub.example.com.\n"
         "sub.example.com. 300 IN NS ns2.other.net.\n",
         "12 34 81 00 00 01 00 03 00 00 00 00"
         "05 'todel' 07 'example' 03 'com' 00 00 01 00 01"
         "c0 0c 00 05 00 01 00 00 01 2c 00 06 03 'sub' c0 12"
         "03 'sub' c0 12 00 02 00 01 00 00 01 2c 00 0a 03 'ns1' 03 'sub' c0 12"
         "03 'sub' c0 12 00 02 00 01 00 00 01 2c 00 0f 03 'ns2' 05 'other' 03 'net' 00"},

        // --- Catch-all.
        {"CatchAllAnswersAnyName", CatchAllZone,
         "07 'nothing' 07 'example' 03 'org' 00 00 01 00 01", true, 0,
         "nothing.example.org. 300 IN A 9.9.9.9\n",
         "12 34 85 00 00 01 00 01 00 00 00 00"
         "07 'nothing' 07 'example' 03 'org' 00 00 01 00 01"
         "c0 0c 00 01 00 01 00 00 01 2c 00 04 09 09 09 09"},
        // A name answered by the catch-all lists every name server. ns1 is
        // written out (example.com is not in the message yet); ns2 points at
        // its "example" (offset 0x35).
        {"CatchAllListsAllNameServers", CatchAllZone,
         "07 'nothing' 07 'example' 03 'org' 00 00 02 00 01", true, 0,
         "nothing.example.org. 300 IN NS ns1.example.com.\n"
         "nothing.example.org. 300 IN NS ns2.example.com.\n",
         "12 34 85 00 00 01 00 02 00 00 00 00"
         "07 'nothing' 07 'example' 03 'org' 00 00 02 00 01"
         "c0 0c 00 02 00 01 00 00 01 2c 00 11 03 'ns1' 07 'example' 03 'com' 00"
         "c0 0c 00 02 00 01 00 00 01 2c 00 06 03 'ns2' c0 35"},
        // A wildcard name is never an apex, even when the catch-all answers it:
        // the primary name server only.
        {"CatchAllWildcardNameNs", CatchAllZone, "01 '*' 07 'nothing' 03 'org' 00 00 02 00 01",
         true, 0, "*.nothing.org. 300 IN NS ns1.example.com.\n",
         "12 34 85 00 00 01 00 01 00 00 00 00"
         "01 '*' 07 'nothing' 03 'org' 00 00 02 00 01"
         "c0 0c 00 02 00 01 00 00 01 2c 00 11 03 'ns1' 07 'example' 03 'com' 00"},

        // --- SOA and NS.
        {"Soa", zone, Q(Apex, "00 06 00 01"), true, 0, SoaLine("example.com"),
         "12 34 85 00 00 01 00 01 00 00 00 00" + Q(Apex, "00 06 00 01") + SoaRecord("c0 0c")},
        // The apex lists every name server.
        {"NsOfApex", zone, Q(Apex, "00 02 00 01"), true, 0,
         "example.com. 300 IN NS ns1.example.com.\n"
         "example.com. 300 IN NS ns2.example.com.\n",
         "12 34 85 00 00 01 00 02 00 00 00 00" + Q(Apex, "00 02 00 01") +
             "c0 0c 00 02 00 01 00 00 01 2c 00 06 03 'ns1' c0 0c"
             "c0 0c 00 02 00 01 00 00 01 2c 00 06 03 'ns2' c0 0c"},
        // Below the apex only the primary; NS has the SOA minimum even for a
        // dynamic entry.
        {"NsBelowApex", zone, Q(Web, "00 02 00 01"), true, 0,
         "web.example.com. 300 IN NS ns1.example.com.\n",
         "12 34 85 00 00 01 00 01 00 00 00 00" + Q(Web, "00 02 00 01") +
             "c0 0c 00 02 00 01 00 00 01 2c 00 06 03 'ns1' c0 10"},

        // --- ANY and AXFR.
        // The addresses come rotated, as for an A question.
        {"AnyOfApex", zone, Q(Apex, "00 ff 00 01"), true, 0,
         SoaLine("example.com") + "example.com. 300 IN NS ns1.example.com.\n"
                                  "example.com. 300 IN NS ns2.example.com.\n"
                                  "example.com. 300 IN A 192.0.2.2\n"
                                  "example.com. 300 IN A 192.0.2.1\n"
                                  "example.com. 300 IN MX 10 mail.example.com.\n",
         "12 34 85 00 00 01 00 06 00 00 00 00" + Q(Apex, "00 ff 00 01") + SoaRecord("c0 0c") +
             "c0 0c 00 02 00 01 00 00 01 2c 00 06 03 'ns1' c0 0c"
             "c0 0c 00 02 00 01 00 00 01 2c 00 06 03 'ns2' c0 0c"
             "c0 0c 00 01 00 01 00 00 01 2c 00 04 c0 00 02 02"
             "c0 0c 00 01 00 01 00 00 01 2c 00 04 c0 00 02 01"
             "c0 0c 00 0f 00 01 00 00 01 2c 00 09 00 0a 04 'mail' c0 0c"},
        // SOA and NS keep the minimum; the dynamic A record has 120.
        {"AnyOfDynamicEntry", zone, Q(Web, "00 ff 00 01"), true, 0,
         SoaLine("web.example.com") + "web.example.com. 300 IN NS ns1.example.com.\n"
                                      "web.example.com. 120 IN A 10.0.0.1\n",
         "12 34 85 00 00 01 00 03 00 00 00 00" + Q(Web, "00 ff 00 01") + SoaRecord("c0 10") +
             "c0 0c 00 02 00 01 00 00 01 2c 00 06 03 'ns1' c0 10"
             "c0 0c 00 01 00 01 00 00 00 78 00 04 0a 00 00 01"},
        // ANY does not follow an alias: SOA, NS and the CNAME. Both SOA names
        // are written out in full (RNAME is encoded before MNAME is appended),
        // and the NS data then points into the SOA record: ns1.example.com at
        // 0x26, "example" at 0x2a. one.name counts as an apex (no parent has a
        // key), so both name servers are listed.
        {"AnyOfAlias", zone, "03 'one' 04 'name' 00 00 ff 00 01", true, 0,
         SoaLine("one.name") + "one.name. 300 IN NS ns1.example.com.\n"
                               "one.name. 300 IN NS ns2.example.com.\n"
                               "one.name. 300 IN CNAME other.name.\n",
         "12 34 85 00 00 01 00 04 00 00 00 00"
         "03 'one' 04 'name' 00 00 ff 00 01"
         "c0 0c 00 06 00 01 00 00 01 2c 00 38 03 'ns1' 07 'example' 03 'com' 00"
         "05 'admin' 07 'example' 03 'com' 00"
         "78 a3 f1 75 00 00 0e 10 00 00 02 58 00 01 51 80 00 00 01 2c"
         "c0 0c 00 02 00 01 00 00 01 2c 00 02 c0 26"
         "c0 0c 00 02 00 01 00 00 01 2c 00 06 03 'ns2' c0 2a"
         "c0 0c 00 05 00 01 00 00 01 2c 00 08 05 'other' c0 10"},
        // The transfer of a wildcard name: primary name server only, and no
        // further wildcard NS record.
        {"AxfrOfWildcardName", zone, "01 '*' 04 'wild' 07 'example' 03 'com' 00 00 fc 00 01", false,
         0,
         SoaLine("*.wild.example.com") +
             "*.wild.example.com. 300 IN NS ns1.example.com.\n"
             "*.wild.example.com. 300 IN A 10.1.1.1\n" +
             SoaLine("*.wild.example.com"),
         "12 34 85 00 00 01 00 04 00 00 00 00"
         "01 '*' 04 'wild' 07 'example' 03 'com' 00 00 fc 00 01" +
             SoaRecord("c0 13") +
             "c0 0c 00 02 00 01 00 00 01 2c 00 06 03 'ns1' c0 13"
             "c0 0c 00 01 00 01 00 00 01 2c 00 04 0a 01 01 01" +
             SoaRecord("c0 13")},
        // The transfer is framed by the SOA; addresses in configured order.
        {"AxfrOverTcp", zone, Q(Apex, "00 fc 00 01"), false, 0,
         SoaLine("example.com") +
             "example.com. 300 IN NS ns1.example.com.\n"
             "example.com. 300 IN NS ns2.example.com.\n"
             "example.com. 300 IN A 192.0.2.1\n"
             "example.com. 300 IN A 192.0.2.2\n"
             "example.com. 300 IN MX 10 mail.example.com.\n"
             "*.example.com. 300 IN NS ns1.example.com.\n" +
             SoaLine("example.com"),
         "12 34 85 00 00 01 00 08 00 00 00 00" + Q(Apex, "00 fc 00 01") + SoaRecord("c0 0c") +
             "c0 0c 00 02 00 01 00 00 01 2c 00 06 03 'ns1' c0 0c"
             "c0 0c 00 02 00 01 00 00 01 2c 00 06 03 'ns2' c0 0c"
             "c0 0c 00 01 00 01 00 00 01 2c 00 04 c0 00 02 01"
             "c0 0c 00 01 00 01 00 00 01 2c 00 04 c0 00 02 02"
             "c0 0c 00 0f 00 01 00 00 01 2c 00 09 00 0a 04 'mail' c0 0c"
             "01 '*' c0 0c 00 02 00 01 00 00 01 2c 00 06 03 'ns1' c0 0c" +
             SoaRecord("c0 0c")},
        {"AxfrOverUdp", zone, Q(Apex, "00 fc 00 01"), true, 0, "",
         "12 34 85 01 00 01 00 00 00 00 00 00" + Q(Apex, "00 fc 00 01")},

        // --- Delegation: NS records of the delegation, empty items left out;
        // AA only for an NS question.
        {"DelegationA", zone, Q(Sub, "00 01 00 01"), true, 0,
         "sub.example.com. 300 IN NS ns1.sub.example.com.\n"
         "sub.example.com. 300 IN NS ns2.other.net.\n",
         "12 34 81 00 00 01 00 02 00 00 00 00" + Q(Sub, "00 01 00 01") +
             "c0 0c 00 02 00 01 00 00 01 2c 00 06 03 'ns1' c0 0c"
             "c0 0c 00 02 00 01 00 00 01 2c 00 0f 03 'ns2' 05 'other' 03 'net' 00"},
        {"DelegationNs", zone, Q(Sub, "00 02 00 01"), true, 0,
         "sub.example.com. 300 IN NS ns1.sub.example.com.\n"
         "sub.example.com. 300 IN NS ns2.other.net.\n",
         "12 34 85 00 00 01 00 02 00 00 00 00" + Q(Sub, "00 02 00 01") +
             "c0 0c 00 02 00 01 00 00 01 2c 00 06 03 'ns1' c0 0c"
             "c0 0c 00 02 00 01 00 00 01 2c 00 0f 03 'ns2' 05 'other' 03 'net' 00"},
        {"DelegationAxfr", zone, Q(Sub, "00 fc 00 01"), false, 0, "",
         "12 34 85 00 00 01 00 00 00 00 00 00" + Q(Sub, "00 fc 00 01")},
        // A sub-name of a delegation is delegated the same way.
        {"DelegationCoversSubName", zone, "04 'host' 03 'sub' 07 'example' 03 'com' 00 00 0f 00 01",
         true, 0,
         "host.sub.example.com. 300 IN NS ns1.sub.example.com.\n"
         "host.sub.example.com. 300 IN NS ns2.other.net.\n",
         "12 34 81 00 00 01 00 02 00 00 00 00"
         "04 'host' 03 'sub' 07 'example' 03 'com' 00 00 0f 00 01"
         "c0 0c 00 02 00 01 00 00 01 2c 00 06 03 'ns1' c0 11"
         "c0 0c 00 02 00 01 00 00 01 2c 00 0f 03 'ns2' 05 'other' 03 'net' 00"},

        // --- PTR.
        {"PtrLoopbackWithoutKey", zone, Q(Loopback, "00 0c 00 01"), true, 0,
         "1.0.0.127.in-addr.arpa. 300 IN PTR localhost.\n",
         "12 34 85 00 00 01 00 01 00 00 00 00" + Q(Loopback, "00 0c 00 01") +
             "c0 0c 00 0c 00 01 00 00 01 2c 00 0b 09 'localhost' 00"},
        {"PtrLoopbackWithKey", "127.0.0.1=host.name\n", Q(Loopback, "00 0c 00 01"), true, 0,
         "1.0.0.127.in-addr.arpa. 300 IN PTR host.name.\n",
         "12 34 85 00 00 01 00 01 00 00 00 00" + Q(Loopback, "00 0c 00 01") +
             "c0 0c 00 0c 00 01 00 00 01 2c 00 0b 04 'host' 04 'name' 00"},
        {"PtrUpperCase", zone,
         "01 '1' 01 '0' 01 '0' 03 '127' 07 'IN-ADDR' 04 'ARPA' 00 00 0c 00 01", true, 0,
         "1.0.0.127.IN-ADDR.ARPA. 300 IN PTR localhost.\n",
         "12 34 85 00 00 01 00 01 00 00 00 00"
         "01 '1' 01 '0' 01 '0' 03 '127' 07 'IN-ADDR' 04 'ARPA' 00 00 0c 00 01"
         "c0 0c 00 0c 00 01 00 00 01 2c 00 0b 09 'localhost' 00"},
        {"PtrMixedCase", "127.0.0.1=host.name\n",
         "01 '1' 01 '0' 01 '0' 03 '127' 07 'In-Addr' 04 'Arpa' 00 00 0c 00 01", true, 0,
         "1.0.0.127.In-Addr.Arpa. 300 IN PTR host.name.\n",
         "12 34 85 00 00 01 00 01 00 00 00 00"
         "01 '1' 01 '0' 01 '0' 03 '127' 07 'In-Addr' 04 'Arpa' 00 00 0c 00 01"
         "c0 0c 00 0c 00 01 00 00 01 2c 00 0b 04 'host' 04 'name' 00"},
        // The local host's own address without a key names the primary name
        // server.
        {"PtrLocalHostAddress", zone,
         "01 '5' 01 '0' 01 '0' 03 '127' 07 'in-addr' 04 'arpa' 00 00 0c 00 01", true, 0,
         "5.0.0.127.in-addr.arpa. 300 IN PTR ns1.example.com.\n",
         "12 34 85 00 00 01 00 01 00 00 00 00"
         "01 '5' 01 '0' 01 '0' 03 '127' 07 'in-addr' 04 'arpa' 00 00 0c 00 01"
         "c0 0c 00 0c 00 01 00 00 01 2c 00 11 03 'ns1' 07 'example' 03 'com' 00"},
        // A dynamic address key gives its PTR record the TTL 120.
        {"PtrDynamicKey", zone,
         "01 '1' 01 '0' 01 '0' 02 '10' 07 'in-addr' 04 'arpa' 00 00 0c 00 01", true, 0,
         "1.0.0.10.in-addr.arpa. 120 IN PTR web.example.com.\n",
         "12 34 85 00 00 01 00 01 00 00 00 00"
         "01 '1' 01 '0' 01 '0' 02 '10' 07 'in-addr' 04 'arpa' 00 00 0c 00 01"
         "c0 0c 00 0c 00 01 00 00 00 78 00 11 03 'web' 07 'example' 03 'com' 00"},
        {"PtrAddressWithoutKey", zone,
         "01 '9' 01 '0' 01 '0' 02 '10' 07 'in-addr' 04 'arpa' 00 00 0c 00 01", true, 0, "",
         "12 34 81 00 00 01 00 00 00 00 00 00"
         "01 '9' 01 '0' 01 '0' 02 '10' 07 'in-addr' 04 'arpa' 00 00 0c 00 01"},
        {"PtrNotAnAddress", zone, "01 'x' 07 'in-addr' 04 'arpa' 00 00 0c 00 01", true, 0, "",
         "12 34 81 00 00 01 00 00 00 00 00 00"
         "01 'x' 07 'in-addr' 04 'arpa' 00 00 0c 00 01"},
        // The empty address text is no one's address, neither when the local
        // host name resolves nor when its lookup fails. A label that holds the
        // dot, or a blank, gives that text; the echoed question drops it.
        {"PtrEmptyAddressText", zone, "0d '.in-addr.arpa' 00 00 0c 00 01", true, 0, "",
         "12 34 81 00 00 01 00 00 00 00 00 00"
         "07 'in-addr' 04 'arpa' 00 00 0c 00 01"},
        {"PtrEmptyAddressTextUnresolvableHost", zone, "0d '.in-addr.arpa' 00 00 0c 00 01", true, 0,
         "",
         "12 34 81 00 00 01 00 00 00 00 00 00"
         "07 'in-addr' 04 'arpa' 00 00 0c 00 01",
         UnresolvableHost},
        {"PtrBlankAddressTextUnresolvableHost", zone,
         "01 ' ' 07 'in-addr' 04 'arpa' 00 00 0c 00 01", true, 0, "",
         "12 34 81 00 00 01 00 00 00 00 00 00"
         "07 'in-addr' 04 'arpa' 00 00 0c 00 01",
         UnresolvableHost},
        // A failed lookup leaves the loopback answer as it was.
        {"PtrLoopbackUnresolvableHost", zone, Q(Loopback, "00 0c 00 01"), true, 0,
         "1.0.0.127.in-addr.arpa. 300 IN PTR localhost.\n",
         "12 34 85 00 00 01 00 01 00 00 00 00" + Q(Loopback, "00 0c 00 01") +
             "c0 0c 00 0c 00 01 00 00 01 2c 00 0b 09 'localhost' 00",
         UnresolvableHost},
        // .IN-ADDR.ARPA must end the name.
        {"PtrSuffixInMiddle", zone,
         "01 '1' 01 '0' 01 '0' 03 '127' 07 'in-addr' 04 'arpa' 07 'example' 03 'com' 00 00 0c 00 "
         "01",
         true, 0, "",
         "12 34 81 00 00 01 00 00 00 00 00 00"
         "01 '1' 01 '0' 01 '0' 03 '127' 07 'in-addr' 04 'arpa' 07 'example' 03 'com' 00 00 0c 00 "
         "01"},
        {"PtrSuffixInMiddleUpperCase", zone,
         "01 '1' 01 '0' 01 '0' 03 '127' 07 'IN-ADDR' 04 'ARPA' 03 'com' 00 00 0c 00 01", true, 0,
         "",
         "12 34 81 00 00 01 00 00 00 00 00 00"
         "01 '1' 01 '0' 01 '0' 03 '127' 07 'IN-ADDR' 04 'ARPA' 03 'com' 00 00 0c 00 01"},

        // --- No data.
        // An address text is never looked up as a name, even with a key.
        {"AddressTextAsName", zone, "01 '1' 01 '2' 01 '3' 01 '4' 00 00 01 00 01", true, 0, "",
         "12 34 81 00 00 01 00 00 00 00 00 00"
         "01 '1' 01 '2' 01 '3' 01 '4' 00 00 01 00 01"},
        {"NameWithoutEntry", zone, "03 'www' 07 'example' 03 'org' 00 00 01 00 01", true, 0, "",
         "12 34 81 00 00 01 00 00 00 00 00 00"
         "03 'www' 07 'example' 03 'org' 00 00 01 00 01"},
        // An empty entry: the name exists without data.
        {"EmptyEntryA", zone, "05 'empty' 07 'example' 03 'com' 00 00 01 00 01", true, 0, "",
         "12 34 85 00 00 01 00 00 00 00 00 00"
         "05 'empty' 07 'example' 03 'com' 00 00 01 00 01"},
        {"EmptyEntryAny", zone, "05 'empty' 07 'example' 03 'com' 00 00 ff 00 01", true, 0,
         SoaLine("empty.example.com") + "empty.example.com. 300 IN NS ns1.example.com.\n",
         "12 34 85 00 00 01 00 02 00 00 00 00"
         "05 'empty' 07 'example' 03 'com' 00 00 ff 00 01" +
             SoaRecord("c0 12") + "c0 0c 00 02 00 01 00 00 01 2c 00 06 03 'ns1' c0 12"},
        // A type the server does not serve: no records, still authoritative.
        {"UnknownType", zone, Q(Web, "00 10 00 01"), true, 0, "",
         "12 34 85 00 00 01 00 00 00 00 00 00" + Q(Web, "00 10 00 01")},

        // --- Zone data that cannot be encoded.
        // A CNAME target with a 64-byte label is left out and ends the chain.
        {"UnencodableAliasTarget", zone, "04 'long' 07 'example' 03 'com' 00 00 01 00 01", true, 0,
         "",
         "12 34 85 00 00 01 00 00 00 00 00 00"
         "04 'long' 07 'example' 03 'com' 00 00 01 00 01"},
        {"UnencodableSecondAliasTarget", zone, "03 'bad' 07 'example' 03 'com' 00 00 01 00 01",
         true, 0, "bad.example.com. 300 IN CNAME ok.example.com.\n",
         "12 34 85 00 00 01 00 01 00 00 00 00"
         "03 'bad' 07 'example' 03 'com' 00 00 01 00 01"
         "c0 0c 00 05 00 01 00 00 01 2c 00 05 02 'ok' c0 10"},
        // A trailing dot: the empty label is dropped from the CNAME data. The
        // dotted name itself has no key, and the catch-all step ends the chain.
        {"AliasTargetWithTrailingDot", zone, "03 'www' 07 'example' 03 'com' 00 00 01 00 01", true,
         0, "www.example.com. 300 IN CNAME web.example.com.\n",
         "12 34 85 00 00 01 00 01 00 00 00 00"
         "03 'www' 07 'example' 03 'com' 00 00 01 00 01"
         "c0 0c 00 05 00 01 00 00 01 2c 00 06 03 'web' c0 10"},
    };
}

// The records of a message as the test client reads them, one line each; a
// message the client cannot read to its end says so in a last line.
std::string RecordLines(std::string_view message)
{
    const std::optional<test::DnsMessage> decoded = test::Decode(message);
    if (!decoded)
        return "";
    std::string lines;
    for (const std::string& record : decoded->Records)
        lines += record + "\n";
    if (!decoded->Complete)
        lines += "(message ends early)\n";
    return lines;
}

class AnswerBuilderTest : public ::testing::TestWithParam<AnswerCase>
{
};

TEST_P(AnswerBuilderTest, BuildsReply)
{
    const AnswerCase& c = GetParam();
    TRequestContext context;
    context.Ini = std::make_shared<const platform::TProfileFile>(
        std::string(AuthorityIni) + "[Private Domain Authoruty]\n" + c.Zone);
    context.Authority = config::ReadAuthoritySettings(context.Ini.get());
    context.RequestCount = c.RequestCount;
    context.LocalHostName = c.LocalHostName;
    context.Message = Wire("12 34 01 00 00 01 00 00 00 00 00 00") + Wire(c.Question);
    context.ServesUdp = c.Udp;
    PrepareReply(context);
    ASSERT_NE(context.QType, 0);
    BuildAnswer(context);
    EXPECT_EQ(RecordLines(context.Message), c.Records);
    EXPECT_EQ(Hex(context.Message), Hex(Wire(c.Reply)));
}

INSTANTIATE_TEST_SUITE_P(Replies, AnswerBuilderTest, ::testing::ValuesIn(AnswerCases()),
                         CaseName<AnswerCase>);

// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// IPv4 and IPv6 items side by side: one small zone, and for each question the
// records of the reply as the test client reads them, in order.

// IPv4-only, IPv6-only and dual entries; "mixed.lan" has three IPv4 items and
// two IPv6 items, so that the two families rotate differently; items of
// neither family; IPv6 address keys in several spellings; the catch-all.
constexpr std::string_view DualStackZone =
    "v4.lan=192.0.2.1,192.0.2.2,192.0.2.3@\n"
    "v6.lan=fd00::1,fd00::2,fd00::3@\n"
    "dual.lan=192.0.2.10,fd00::10,192.0.2.11,FD00:0:0::11@mail.dual.lan\n"
    "mixed.lan=192.0.2.1,fd00::1,192.0.2.2,fd00::2,192.0.2.3@\n"
    "dyn.lan=!192.0.2.20,fd00::20@\n"
    "www.lan=dual.lan\n"
    "*.wild.lan=192.0.2.30,fd00::30@\n"
    "invalid.lan=300.1.2.3,fd00::1::2,fe80::1%eth0,10.0.1,host.lan,,192.0.2.40,fd00::40@\n"
    "onlybad.lan=300.1.2.3,2001:db8::g@\n"
    "empty.lan=\n"
    "fd00::10=dual.lan\n"
    "fd00:0:0::11=!dyn.lan\n"
    "FD00:0000::0:13=upper.lan\n"
    "fd00:0::12=first.lan\n"
    "fd00:0:0::12=second.lan\n"
    "*=198.51.100.1,2001:db8::1@\n";

// The name below ".ip6.arpa" of fd00::XY, given the nibble labels "Y.X".
std::string Fd00Reverse(std::string_view lowNibbles)
{
    return std::string(lowNibbles) + Repeat(".0", 28) + ".d.f.ip6.arpa";
}

const std::string Ipv6LoopbackReverse =
    "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.ip6.arpa";

struct DualStackCase
{
    std::string Label;
    std::string Name;
    std::uint16_t Type;
    std::uint32_t RequestCount;
    std::string Records;
    bool Authoritative = true;
    bool Udp = true;
};

std::vector<DualStackCase> DualStackCases()
{
    namespace T = test::RecordType;
    const std::string soa = "300 IN SOA ns1.example.com. admin.example.com. 2024010101 3600 600 "
                            "86400 300\n";
    return {
        // --- Each family gives its own type; the other type has no records
        // and no SOA, and the answer stays authoritative.
        {"Ipv4OnlyA", "v4.lan", T::A, 2,
         "v4.lan. 300 IN A 192.0.2.1\nv4.lan. 300 IN A 192.0.2.2\nv4.lan. 300 IN A 192.0.2.3\n"},
        {"Ipv4OnlyAaaa", "v4.lan", T::AAAA, 2, ""},
        {"Ipv6OnlyAaaa", "v6.lan", T::AAAA, 2,
         "v6.lan. 300 IN AAAA fd00::1\nv6.lan. 300 IN AAAA fd00::2\nv6.lan. 300 IN AAAA fd00::3\n"},
        {"Ipv6OnlyA", "v6.lan", T::A, 2, ""},
        {"DualA", "dual.lan", T::A, 1,
         "dual.lan. 300 IN A 192.0.2.10\ndual.lan. 300 IN A 192.0.2.11\n"},
        // Written in any form, served in the canonical one.
        {"DualAaaa", "dual.lan", T::AAAA, 1,
         "dual.lan. 300 IN AAAA fd00::10\ndual.lan. 300 IN AAAA fd00::11\n"},
        {"DualMx", "dual.lan", T::MX, 1, "dual.lan. 300 IN MX 10 mail.dual.lan.\n"},
        {"DynamicAaaa", "dyn.lan", T::AAAA, 1, "dyn.lan. 120 IN AAAA fd00::20\n"},
        {"EmptyEntryAaaa", "empty.lan", T::AAAA, 1, ""},

        // --- Round robin: each family rotates by the same request count.
        // Three IPv4 items: counts 1, 2, 3 start at item 3, 1, 2.
        {"MixedACount1", "mixed.lan", T::A, 1,
         "mixed.lan. 300 IN A 192.0.2.3\nmixed.lan. 300 IN A 192.0.2.1\n"
         "mixed.lan. 300 IN A 192.0.2.2\n"},
        {"MixedACount2", "mixed.lan", T::A, 2,
         "mixed.lan. 300 IN A 192.0.2.1\nmixed.lan. 300 IN A 192.0.2.2\n"
         "mixed.lan. 300 IN A 192.0.2.3\n"},
        {"MixedACount3", "mixed.lan", T::A, 3,
         "mixed.lan. 300 IN A 192.0.2.2\nmixed.lan. 300 IN A 192.0.2.3\n"
         "mixed.lan. 300 IN A 192.0.2.1\n"},
        // Two IPv6 items: counts 1, 2, 3 start at item 1, 2, 1.
        {"MixedAaaaCount1", "mixed.lan", T::AAAA, 1,
         "mixed.lan. 300 IN AAAA fd00::1\nmixed.lan. 300 IN AAAA fd00::2\n"},
        {"MixedAaaaCount2", "mixed.lan", T::AAAA, 2,
         "mixed.lan. 300 IN AAAA fd00::2\nmixed.lan. 300 IN AAAA fd00::1\n"},
        {"MixedAaaaCount3", "mixed.lan", T::AAAA, 3,
         "mixed.lan. 300 IN AAAA fd00::1\nmixed.lan. 300 IN AAAA fd00::2\n"},
        // ANY: A records, then AAAA records, each family rotated on its own.
        {"MixedAnyCount2", "mixed.lan", T::ANY, 2,
         "mixed.lan. " + soa +
             "mixed.lan. 300 IN NS ns1.example.com.\nmixed.lan. 300 IN NS ns2.example.com.\n"
             "mixed.lan. 300 IN A 192.0.2.1\nmixed.lan. 300 IN A 192.0.2.2\n"
             "mixed.lan. 300 IN A 192.0.2.3\n"
             "mixed.lan. 300 IN AAAA fd00::2\nmixed.lan. 300 IN AAAA fd00::1\n"},
        // A transfer lists each family as written.
        {"MixedAxfr", "mixed.lan", T::AXFR, 2,
         "mixed.lan. " + soa +
             "mixed.lan. 300 IN NS ns1.example.com.\nmixed.lan. 300 IN NS ns2.example.com.\n"
             "mixed.lan. 300 IN A 192.0.2.1\nmixed.lan. 300 IN A 192.0.2.2\n"
             "mixed.lan. 300 IN A 192.0.2.3\n"
             "mixed.lan. 300 IN AAAA fd00::1\nmixed.lan. 300 IN AAAA fd00::2\n"
             "*.mixed.lan. 300 IN NS ns1.example.com.\nmixed.lan. " +
             soa,
         true, false},
        {"DualAny", "dual.lan", T::ANY, 1,
         "dual.lan. " + soa +
             "dual.lan. 300 IN NS ns1.example.com.\ndual.lan. 300 IN NS ns2.example.com.\n"
             "dual.lan. 300 IN A 192.0.2.10\ndual.lan. 300 IN A 192.0.2.11\n"
             "dual.lan. 300 IN AAAA fd00::10\ndual.lan. 300 IN AAAA fd00::11\n"
             "dual.lan. 300 IN MX 10 mail.dual.lan.\n"},

        // --- Aliases, wildcards, parent domains and the catch-all treat
        // AAAA as A.
        {"AliasAaaa", "www.lan", T::AAAA, 1,
         "www.lan. 300 IN CNAME dual.lan.\n"
         "dual.lan. 300 IN AAAA fd00::10\ndual.lan. 300 IN AAAA fd00::11\n"},
        {"AliasA", "www.lan", T::A, 1,
         "www.lan. 300 IN CNAME dual.lan.\n"
         "dual.lan. 300 IN A 192.0.2.10\ndual.lan. 300 IN A 192.0.2.11\n"},
        {"WildcardAaaa", "host.wild.lan", T::AAAA, 1, "host.wild.lan. 300 IN AAAA fd00::30\n"},
        {"ParentAaaa", "host.dual.lan", T::AAAA, 1,
         "host.dual.lan. 300 IN CNAME dual.lan.\n"
         "dual.lan. 300 IN AAAA fd00::10\ndual.lan. 300 IN AAAA fd00::11\n"},
        {"CatchAllAaaa", "nothing.example.org", T::AAAA, 1,
         "nothing.example.org. 300 IN AAAA 2001:db8::1\n"},
        {"CatchAllA", "nothing.example.org", T::A, 1,
         "nothing.example.org. 300 IN A 198.51.100.1\n"},

        // --- Items of neither family give no record and take no place.
        {"InvalidItemsA", "invalid.lan", T::A, 1, "invalid.lan. 300 IN A 192.0.2.40\n"},
        {"InvalidItemsAaaa", "invalid.lan", T::AAAA, 1, "invalid.lan. 300 IN AAAA fd00::40\n"},
        {"OnlyInvalidItemsA", "onlybad.lan", T::A, 1, ""},
        {"OnlyInvalidItemsAaaa", "onlybad.lan", T::AAAA, 1, ""},
        // An IPv6 address text is no name to look up, as an IPv4 one is not.
        {"Ipv6AddressTextAsName", "fd00::10", T::AAAA, 1, "", false},

        // --- PTR under ip6.arpa reads the address key in any spelling.
        {"PtrKeyInCanonicalForm", Fd00Reverse("0.1"), T::PTR, 1,
         Fd00Reverse("0.1") + ". 300 IN PTR dual.lan.\n"},
        {"PtrKeyWithZerosWrittenOut", Fd00Reverse("1.1"), T::PTR, 1,
         Fd00Reverse("1.1") + ". 120 IN PTR dyn.lan.\n"},
        {"PtrKeyInCapitals", Fd00Reverse("3.1"), T::PTR, 1,
         Fd00Reverse("3.1") + ". 300 IN PTR upper.lan.\n"},
        {"PtrQuestionInCapitals",
         "0.1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.D.F.IP6.ARPA", T::PTR, 1,
         "0.1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.D.F.IP6.ARPA. 300 IN PTR "
         "dual.lan.\n"},
        // Two spellings of one address: the first in the file counts.
        {"PtrFirstOfTwoSpellings", Fd00Reverse("2.1"), T::PTR, 1,
         Fd00Reverse("2.1") + ". 300 IN PTR first.lan.\n"},
        {"PtrLoopbackWithoutKey", Ipv6LoopbackReverse, T::PTR, 1,
         Ipv6LoopbackReverse + ". 300 IN PTR localhost.\n"},
        {"PtrAddressWithoutKey", Fd00Reverse("9.1"), T::PTR, 1, "", false},
        {"PtrThirtyOneNibbles", Fd00Reverse("0.1").substr(2), T::PTR, 1, "", false},
        {"PtrNibbleOfTwoDigits", "10" + Fd00Reverse("0.1").substr(1), T::PTR, 1, "", false},
    };
}

TEST(DualStackAnswerTest, NameAndTypeGiveTheRecordsInOrder)
{
    const auto ini = std::make_shared<const platform::TProfileFile>(
        std::string(AuthorityIni) + "[Private Domain Authoruty]\n" + std::string(DualStackZone));
    const auto authority = config::ReadAuthoritySettings(ini.get());
    for (const DualStackCase& c : DualStackCases()) {
        SCOPED_TRACE(c.Label);
        TRequestContext context;
        context.Ini = ini;
        context.Authority = authority;
        context.RequestCount = c.RequestCount;
        context.LocalHostName = UnresolvableHost;
        context.Message = test::EncodeQuery(0x1234, c.Name, c.Type);
        context.ServesUdp = c.Udp;
        PrepareReply(context);
        ASSERT_NE(context.QType, 0);
        BuildAnswer(context);
        EXPECT_EQ(RecordLines(context.Message), c.Records);
        const std::optional<test::DnsMessage> reply = test::Decode(context.Message);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->AA, c.Authoritative);
        EXPECT_EQ(reply->Rcode, 0);
    }
}

TEST(ClearAuthoritativeTest, ClearsOnlyAa)
{
    std::string message = Wire("12 34 ff ff 00 01 00 00 00 00 00 00");
    ClearAuthoritative(message);
    EXPECT_EQ(Hex(message), Hex(Wire("12 34 fb ff 00 01 00 00 00 00 00 00")));
    ClearAuthoritative(message);
    EXPECT_EQ(Hex(message), Hex(Wire("12 34 fb ff 00 01 00 00 00 00 00 00")));
}

} // namespace
} // namespace velmora::query
