// The INI checker: a table of INI texts with every finding line expected, in
// the form the command line prints; the sample file gives no error; and the
// bounds that keep its work linear.
#include "query/IniCheck.h"

#include "config/IniStore.h"
#include "support/common/Printers.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace velmora::query {
namespace {

using test::CaseName;
using test::PrintTo;

// Lines 1-4: a common section that gives no finding.
const std::string Common = "[Common Domain Authority]\n"
                           "NS=ns1.example.com,ns2.example.com\n"
                           "SOANumbers=200102202,2880,7200,604800,86400\n"
                           "Hostmaster=admin@example.com\n";

// The zone section opens in line 5; `lines` start in line 6.
std::string Zone(std::string_view lines)
{
    // `lines` is appended unchanged, so each of its lines must bring its own newline; Zone("")
    // gives the five lines of the two headers alone.
    return Common + "[Private Domain Authoruty]\n" + std::string(lines);
}

// One byte over the 63-byte limit of a DNS label, so any name holding it cannot go on the wire;
// the key, alias and Hostmaster cases use it.
const std::string Label64(64, 'a');

std::string AliasChain(int length)
{
    std::string lines;
    // Each alias points at the key of the next line, so the chain has neither a cycle nor a gap.
    for (int i = 0; i < length; ++i)
        lines += "c" + std::to_string(i) + ".lan=c" + std::to_string(i + 1) + ".lan\n";
    // The last name of the chain gets the address, so the chain ends in data and not in an
    // unanswered alias.
    return lines + "c" + std::to_string(length) + ".lan=10.0.0.1@\n";
}

// Gives 8 + 350 × 6 = 2108 characters, over the 2047 the server keeps, as the ValueCut case
// expects.
std::string LongValue()
{
    // The address part ends at the @, so the items after it are mail exchanger names, where the
    // long list is allowed.
    std::string value = "1.2.3.4@";
    for (int i = 0; i < 350; ++i)
        value += "m.lan,";
    return value;
}

// One parameter of IniCheckTest: an INI text and the complete list of findings it must give.
struct CheckCase
{
    // Passed to CaseName as the parameter name, so it must be unique among the cases and hold
    // letters and digits only.
    std::string Name;
    std::string Text;
    // The expected lines in the order CheckIni reports them, as FormatFinding writes them for the
    // file name t.INI. An empty list means the text must give no finding at all.
    std::vector<std::string> Findings;
};

// The cases are grouped by the comments inside the list: sections, lines, reading rules,
// addresses, aliases, forwarding and delegation, the "!" mark, names on the wire, keys the fit
// order never reaches, and the common section. In each group the expected line numbers follow from
// the layout that Common and Zone give.
std::vector<CheckCase> CheckCases()
{
    return {
        {"Clean", Zone("www.lan=192.168.1.10@mail.lan\nmail.lan=192.168.1.11@\n"), {}},
        // Sections
        {"ZoneSectionNearMiss",
         Common + "[Private Domain Authority]\nwww.lan=1.2.3.4@\n",
         {"t.INI:5: error: section [Private Domain Authority] is not read: the server reads zone "
          "entries only from [Private Domain Authoruty] (spelled \"Authoruty\"); rename the "
          "section to that"}},
        {"CommonSectionNearMiss",
         "[Common Domain Authorty]\nNS=ns1.lan\n[Private Domain Authoruty]\n",
         {"t.INI:1: error: section [Common Domain Authorty] is not read: the server reads NS, "
          "SOANumbers and Hostmaster only from [Common Domain Authority]; rename the section to "
          "that",
          "t.INI:1: warning: no NS key: the server names ns1.must.be.defined as its name server; "
          "add NS=your.server.name to [Common Domain Authority]",
          "t.INI:1: note: no SOANumbers key: the server uses 200102202,2880,7200,604800,86400",
          "t.INI:1: note: no Hostmaster key: the SOA mailbox is hostmaster.must.be.defined"}},
        {"OtherSection",
         Zone("") + "[Notes]\nowner=me\n",
         {"t.INI:6: warning: section [Notes] is not read: the server reads only [Common Domain "
          "Authority] and [Private Domain Authoruty]"}},
        {"SectionGivenTwice",
         Zone("a.lan=1.2.3.4@\n") + "[private domain authoruty]\nb.lan=1.2.3.5@\n",
         {"t.INI:7: error: section [private domain authoruty] is given again (first in line 5): "
          "the server reads only the keys of its first occurrence; move these keys there"}},
        {"NoZoneSection",
         Common,
         {"t.INI:1: warning: no [Private Domain Authoruty] section: the server answers no name"}},
        // Lines
        {"KeyOutsideAnySection",
         "www.lan=1.2.3.4@\n" + Zone(""),
         {"t.INI:1: warning: key \"www.lan\" lies outside any section and is not read; move it "
          "below [Private Domain Authoruty]"}},
        {"TextOutsideAnySection",
         "hello\n" + Zone(""),
         {"t.INI:1: warning: line outside any section is not read"}},
        {"LineWithoutEquals",
         Zone("www.lan\n"),
         {"t.INI:6: warning: line has no \"=\" and is not read; write KEY=VALUE, or begin it "
          "with \";\" to make it a comment"}},
        {"HostsFileLine",
         Zone("192.168.1.10   www.lan  # web\n"),
         {"t.INI:6: error: line has no \"=\" and is not read; write www.lan=192.168.1.10@ to "
          "give that name the address"}},
        // Reading rules
        {"QuotesRemoved",
         Zone("www.lan=\"1.2.3.4@\"\n"),
         {"t.INI:6: note: the quotation marks around the value are removed: the server reads "
          "\"1.2.3.4@\""}},
        {"QuotesAndInnerBlanksRemoved",
         Zone("www.lan=' 1.2.3.4@ '\n"),
         {"t.INI:6: note: the quotation marks and the blanks inside them are removed: the server "
          "reads \"1.2.3.4@\""}},
        {"QuotedKey",
         Zone("\"www.lan\"=1.2.3.4@\n"),
         {"t.INI:6: warning: the key keeps its quotation marks (only values lose them): remove "
          "them"}},
        {"ValueCut",
         Zone("www.lan=" + LongValue() + "\n"),
         {"t.INI:6: warning: the value has 2108 characters and is cut to 2047"}},
        {"KeyGivenTwice",
         Zone("www.lan=1.2.3.4@\nWWW.LAN=1.2.3.5@\n"),
         {"t.INI:7: warning: key \"WWW.LAN\" is given again (first in line 6): the server uses "
          "line 6 and never reads this one"}},
        // Addresses
        {"AddressOutOfRange",
         Zone("www.lan=300.1.2.3@\n"),
         {"t.INI:6: error: address item \"300.1.2.3\" is not four numbers 0-255: the server "
          "serves no record for it; write four numbers 0-255, such as 192.0.2.10"}},
        {"AddressOfThreeNumbers",
         Zone("www.lan=10.0.1@\n"),
         {"t.INI:6: error: address item \"10.0.1\" is not four numbers 0-255: the server serves "
          "no record for it; write four numbers 0-255, such as 192.0.2.10"}},
        {"Ipv6Address", Zone("www.lan=2001:db8::1,192.0.2.1,FD00:0:0::10@\n"), {}},
        {"Ipv6AddressInvalid",
         Zone("www.lan=fd00::1::2@\n"),
         {"t.INI:6: error: address item \"fd00::1::2\" is not an IPv6 address: the server serves "
          "no record for it; write eight groups of hexadecimal digits with one run of zero "
          "groups shortened to \"::\", such as fd00::10"}},
        {"Ipv6AddressWithScope",
         Zone("www.lan=fe80::1%eth0@\n"),
         {"t.INI:6: error: address item \"fe80::1%eth0\" holds a scope (\"%eth0\"), which a "
          "record cannot carry: the server serves no record for it; write a global or ULA "
          "(fd00::/8) address without a scope"}},
        {"Ipv6LinkLocal",
         Zone("www.lan=FE80::1,febf::2,fec0::3@\n"),
         {"t.INI:6: warning: address item \"FE80::1\" is link-local (fe80::/10): the server "
          "serves AAAA fe80::1, which works only on one link and without the interface a client "
          "needs; write the host's global or ULA (fd00::/8) address",
          "t.INI:6: warning: address item \"febf::2\" is link-local (fe80::/10): the server "
          "serves AAAA febf::2, which works only on one link and without the interface a client "
          "needs; write the host's global or ULA (fd00::/8) address"}},
        {"Ipv4MappedIpv6Address",
         Zone("www.lan=::ffff:192.0.2.1@\n"),
         {"t.INI:6: warning: address item \"::ffff:192.0.2.1\" is an IPv4-mapped IPv6 address: "
          "the server serves AAAA ::ffff:192.0.2.1, which IPv6 clients cannot reach; write the "
          "IPv4 form 192.0.2.1 for an A record"}},
        {"UnspecifiedIpv6Address",
         Zone("www.lan=0:0::0@\n"),
         {"t.INI:6: warning: address item \"0:0::0\" is the unspecified address \"::\": the "
          "server serves AAAA ::, which names no host; write the host's IPv6 address"}},
        {"MailboxBeforeAt",
         Zone("*=user@example.com\n"),
         {"t.INI:6: note: catch-all \"*\": every name that has no key of its own answers from "
          "this entry",
          "t.INI:6: error: address item \"user\" is not an address: the server serves no record "
          "for it; addresses go before the \"@\", mail exchangers after it"}},
        {"EmptyAddressItem",
         Zone("www.lan=1.2.3.4,,1.2.3.5@\n"),
         {"t.INI:6: warning: empty address item 2: it gives no record"}},
        // Aliases
        {"AddressWithoutAt",
         Zone("www.lan=192.168.1.10\n"),
         {"t.INI:6: error: \"192.168.1.10\" has no \"@\", so it is served as an alias to a host "
          "named \"192.168.1.10\"; write 192.168.1.10@ to make it an address"}},
        {"DynamicAddressesWithoutAt",
         Zone("www.lan=!10.0.0.1,10.0.0.2\n"),
         {"t.INI:6: error: \"!10.0.0.1,10.0.0.2\" has no \"@\", so it is served as an alias to a "
          "host named \"10.0.0.1,10.0.0.2\"; write !10.0.0.1,10.0.0.2@ to make it an address"}},
        {"AliasToNameNothingAnswers",
         Zone("www.lan=web.lan\n"),
         {"t.INI:6: note: nothing in this file answers \"web.lan\": A, AAAA and MX questions get "
          "the "
          "CNAME record only"}},
        {"AliasIntoCatchAll",
         Zone("*=10.0.0.1@\nwww.lan=web.lan\n"),
         {"t.INI:6: note: catch-all \"*\": every name that has no key of its own answers from "
          "this entry",
          "t.INI:7: note: nothing in this file answers \"web.lan\" (aliases are not followed into "
          "the catch-all \"*\"): A, AAAA and MX questions get the CNAME record only"}},
        {"AliasThroughParentIsAnswered", Zone("www.lan=host.web.lan\nweb.lan=10.0.0.1@\n"), {}},
        {"AliasCycle",
         Zone("a.lan=b.lan\nb.lan=a.lan\n"),
         {"t.INI:6: error: alias cycle a.lan -> b.lan -> a.lan: A, AAAA and MX questions get 16 "
          "CNAME "
          "records and no address; end the cycle with an address entry",
          "t.INI:7: error: alias cycle b.lan -> a.lan -> b.lan: A, AAAA and MX questions get 16 "
          "CNAME "
          "records and no address; end the cycle with an address entry"}},
        {"AliasOfItself",
         Zone("self.lan=!Self.lan\n"),
         {"t.INI:6: error: alias cycle self.lan -> self.lan: A, AAAA and MX questions get 16 CNAME "
          "records and no address; end the cycle with an address entry"}},
        {"AliasChainOfSixteenIsFollowed", Zone(AliasChain(16)), {}},
        {"AliasChainTooLong",
         Zone(AliasChain(17)),
         {"t.INI:6: error: alias chain longer than 16 steps: the server stops after 16 CNAME "
          "records; point the alias nearer to the address"}},
        {"AliasEndingInDot",
         Zone("www.lan=web.lan.\nweb.lan=10.0.0.1@\n"),
         {"t.INI:6: warning: the alias \"web.lan.\" ends in \".\": the server looks it up with "
          "the dot and finds no key; write web.lan"}},
        {"AliasWithCommas",
         Zone("www.lan=a.lan,b.lan\na.lan=10.0.0.1@\n"),
         {"t.INI:6: warning: an alias names one host; the commas are part of the name "
          "\"a.lan,b.lan\"",
          "t.INI:6: note: nothing in this file answers \"a.lan,b.lan\": A, AAAA and MX questions "
          "get "
          "the CNAME record only"}},
        // Forwarding and delegation
        {"ForwardToHostName",
         Zone("fwd.lan=^dns.example.net:53\n"),
         {"t.INI:6: error: upstream \"dns.example.net:53\" is not an IPv4 or IPv6 address: the "
          "server skips it (it resolves no names); write ADDRESS, ADDRESS:PORT or "
          "[IPV6-ADDRESS]:PORT",
          "t.INI:6: error: forwarding without a usable upstream server: the name gets no reply; "
          "write ^ADDRESS or ^ADDRESS:PORT"}},
        {"ForwardBadPort",
         Zone("fwd.lan=^127.0.0.1:99999,127.0.0.1:dns,127.0.0.1:0x35\n"),
         {"t.INI:6: warning: port \"99999\" is not a number 1-65535: the server sends to port "
          "34463",
          "t.INI:6: warning: port \"dns\" is not a number 1-65535: the server sends to port 53"}},
        {"ForwardShortAddress",
         Zone("fwd.lan=^10.1\n"),
         {"t.INI:6: warning: upstream address \"10.1\" is not four numbers 0-255: the server "
          "sends to 10.0.0.1"}},
        {"ForwardWithoutServers",
         Zone("fwd.lan=^\n"),
         {"t.INI:6: error: forwarding without a usable upstream server: the name gets no reply; "
          "write ^ADDRESS or ^ADDRESS:PORT"}},
        // IPv6 upstreams: in brackets with or without a port, and without
        // brackets for port 53.
        {"ForwardToIpv6",
         Zone("fwd.lan=^[2001:db8::53]:5353,2001:db8::54,[::1],[fe80::1%lo]:53\n"),
         {}},
        {"ForwardIpv6BadPort",
         Zone("fwd.lan=^[2001:db8::53]:99999\n"),
         {"t.INI:6: warning: port \"99999\" is not a number 1-65535: the server sends to port "
          "34463"}},
        {"ForwardIpv6BracketNotClosed",
         Zone("fwd.lan=^[2001:db8::53:5353,10.0.0.1\n"),
         {"t.INI:6: error: upstream \"[2001:db8::53:5353\" is not an IPv4 or IPv6 address: the "
          "server skips it (it resolves no names); write ADDRESS, ADDRESS:PORT or "
          "[IPV6-ADDRESS]:PORT"}},
        // Two colons make an IPv6 item: an IPv4 address with them is none.
        {"ForwardIpv4WithTwoColons",
         Zone("fwd.lan=^10.0.0.1:53:53,10.0.0.2\n"),
         {"t.INI:6: error: upstream \"10.0.0.1:53:53\" is not an IPv4 or IPv6 address: the "
          "server skips it (it resolves no names); write ADDRESS, ADDRESS:PORT or "
          "[IPV6-ADDRESS]:PORT"}},
        {"ForwardEmptyItem",
         Zone("fwd.lan=^127.0.0.1,\n"),
         {"t.INI:6: warning: empty upstream item 2: it is skipped"}},
        {"DelegationWithoutServers",
         Zone("sub.lan=~ , \n"),
         {"t.INI:6: warning: empty name server item 1 of the delegation: it gives no record",
          "t.INI:6: warning: empty name server item 2 of the delegation: it gives no record",
          "t.INI:6: error: delegation without name servers: questions for the name get no "
          "records; write ~ns1.example.net,ns2.example.net"}},
        {"DelegationToAddress",
         Zone("sub.lan=~10.0.0.53\n"),
         {"t.INI:6: warning: name server \"10.0.0.53\" is an address; NS records name hosts: "
          "write the server's name"}},
        // "!"
        {"MarkBeforeForwarding",
         Zone("fwd.lan=!^127.0.0.1\n"),
         {"t.INI:6: error: \"!\" before \"^\" stops the forwarding: the name gets no answer; "
          "remove the \"!\""}},
        {"MarkBeforeDelegation",
         Zone("sub.lan=!~ns1.other.net\n"),
         {"t.INI:6: error: \"!\" before \"~\" breaks the delegation: only A, AAAA and MX questions "
          "get "
          "it; remove the \"!\" (NS records take the SOA minimum TTL)"}},
        {"MarkAlone",
         Zone("www.lan=!\n"),
         {"t.INI:6: warning: \"!\" alone has no effect: the name has no data"}},
        {"MarkInsideValue",
         Zone("www.lan=10.0.0.1@!mail.lan\n"),
         {"t.INI:6: warning: \"!\" counts only at the start of the value; here it is part of "
          "\"!mail.lan\""}},
        // Names on the wire
        {"KeyWithLongLabel",
         Zone(Label64 + ".lan=10.0.0.1@\n"),
         {"t.INI:6: error: the name \"" + Label64 +
          ".lan\" cannot be written on the wire (a label of 64 bytes (at most 63)): no question "
          "can ask for it"}},
        {"KeyEndingInDot",
         Zone("www.lan.=10.0.0.1@\n"),
         {"t.INI:6: warning: the name \"www.lan.\" has an empty label (a dot at an end, or two in "
          "a row): no question asks for it; write www.lan"}},
        {"AliasWithLongLabel",
         Zone("www.lan=" + Label64 + ".lan\n"),
         {"t.INI:6: error: alias \"" + Label64 +
          ".lan\" cannot be written on the wire (a label of 64 bytes (at most 63)): its record "
          "is left out"}},
        {"MailExchangerWithEmptyLabel",
         Zone("www.lan=@mail..lan\n"),
         {"t.INI:6: warning: mail exchanger \"mail..lan\" has an empty label: the server drops it "
          "and writes mail.lan"}},
        {"MailExchangerItems",
         Zone("www.lan=@mx1.lan,,user@mail.lan,10.0.0.25\n"),
         {"t.INI:6: warning: empty mail exchanger item 2: it gives no record (the others keep "
          "preference 10 times their place)",
          "t.INI:6: warning: mail exchanger \"user@mail.lan\" holds \"@\": MX records name the "
          "mail host, not a mailbox",
          "t.INI:6: warning: mail exchanger \"10.0.0.25\" is an address; MX records name hosts: "
          "write the host's name"}},
        // Keys the fit order never reaches
        {"AddressKeyWithAddressEntry",
         Zone("192.168.1.10=192.168.1.10@\n"),
         {"t.INI:6: error: an address key is read only by PTR questions, and its value is the "
          "host name of 192.168.1.10; \"192.168.1.10@\" is served as a name; for an address "
          "record write NAME=192.168.1.10@"}},
        {"AddressKeyWithName", Zone("192.168.1.10=www.lan\n"), {}},
        {"ReverseNameKey",
         Zone("10.1.168.192.in-addr.arpa=www.lan\n"),
         {"t.INI:6: warning: PTR questions read the address key 192.168.1.10, never this one; "
          "write 192.168.1.10=www.lan"}},
        {"Ipv6AddressKeyWithName", Zone("fd00::10=www.lan\n"), {}},
        {"Ipv6AddressKeyWithAddressEntry",
         Zone("fd00::10=fd00::10@\n"),
         {"t.INI:6: error: an address key is read only by PTR questions, and its value is the "
          "host name of fd00::10; \"fd00::10@\" is served as a name; for an address record "
          "write NAME=fd00::10@"}},
        {"Ipv6ReverseNameKey",
         Zone("0.1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.D.F.IP6.ARPA=www.lan\n"),
         {"t.INI:6: warning: PTR questions read the address key fd00::10, never this one; write "
          "fd00::10=www.lan"}},
        {"Ipv6KeySpelledTwice",
         Zone("fd00:0::12=first.lan\nfd00:0:0::12=second.lan\n"),
         {"t.INI:7: warning: key \"fd00:0:0::12\" is the address fd00::12, as the key in line 6 "
          "is: PTR questions read line 6 and never this one; remove one of them"}},
        // The key in canonical form is read wherever it stands.
        {"Ipv6KeySpelledTwiceOnceCanonically",
         Zone("fd00:0::12=first.lan\nfd00::12=second.lan\n"),
         {"t.INI:6: warning: key \"fd00:0::12\" is the address fd00::12, as the key in line 7 "
          "is: PTR questions read line 7 and never this one; remove one of them"}},
        {"StarInsideKey",
         Zone("www.*.lan=10.0.0.1@\n"),
         {"t.INI:6: warning: only \"*\" alone or a leading \"*.\" makes a wildcard: this key "
          "answers only a question for the name \"www.*.lan\" itself"}},
        {"WildcardKey", Zone("*.lan=10.0.0.1@\n"), {}},
        {"EmptyKey",
         Zone(" =10.0.0.1@\n"),
         {"t.INI:6: warning: the key is empty: no question asks for it"}},
        // The common section
        {"NoNameServers",
         "[Common Domain Authority]\nSOANumbers=1,2,3,4,5\nHostmaster=a@b.lan\n"
         "[Private Domain Authoruty]\n",
         {"t.INI:1: warning: no NS key: the server names ns1.must.be.defined as its name server; "
          "add NS=your.server.name to [Common Domain Authority]"}},
        {"NameServerItems",
         "[Common Domain Authority]\nNS= ,ns2.lan,,10.0.0.53\nSOANumbers=1,2,3,4,5\n"
         "Hostmaster=a@b.lan\n[Private Domain Authoruty]\n",
         {"t.INI:2: warning: the first NS item is empty: the server puts ns1.must.be.defined in "
          "its place",
          "t.INI:2: warning: empty NS item 3: it gives no record",
          "t.INI:2: warning: NS item \"10.0.0.53\" is an address; NS records name hosts: write "
          "the server's name"}},
        {"SoaNumbersMalformed",
         "[Common Domain Authority]\nNS=ns1.lan\nSOANumbers=0,-5,abc,,10\nHostmaster=a@b.lan\n"
         "[Private Domain Authoruty]\n",
         {"t.INI:3: warning: SOANumbers item 1 (Serial) \"0\" is not a positive number: the "
          "server uses 200102202",
          "t.INI:3: warning: SOANumbers item 2 (Refresh) \"-5\" is not a positive number: the "
          "server uses 2880",
          "t.INI:3: warning: SOANumbers item 3 (Retry) \"abc\" is not a positive number: the "
          "server uses 7200",
          "t.INI:3: warning: SOANumbers item 4 (Expire) \"\" is not a positive number: the "
          "server uses 604800"}},
        {"SoaNumbersShortAndLong",
         "[Common Domain Authority]\nNS=ns1.lan\nSOANumbers=1,2,3\nSOANumbers=9\n"
         "Hostmaster=a@b.lan\n[Private Domain Authoruty]\n",
         {"t.INI:3: note: SOANumbers has 3 of 5 items: Expire, Minimum take the defaults "
          "604800,86400",
          "t.INI:4: warning: key \"SOANumbers\" is given again (first in line 3): the server uses "
          "line 3 and never reads this one"}},
        {"SoaNumbersTooMany",
         "[Common Domain Authority]\nNS=ns1.lan\nSOANumbers=1,2,3,4,5,6\nHostmaster=a@b.lan\n"
         "[Private Domain Authoruty]\n",
         {"t.INI:3: warning: SOANumbers has 6 items: the ones after the fifth are not read"}},
        {"NoSoaNumbersNoHostmaster",
         "[Common Domain Authority]\nNS=ns1.example.com\n[Private Domain Authoruty]\n",
         {"t.INI:1: note: no SOANumbers key: the server uses 200102202,2880,7200,604800,86400",
          "t.INI:1: note: no Hostmaster key: the SOA mailbox is hostmaster.example.com"}},
        {"HostmasterNotAName",
         "[Common Domain Authority]\nNS=ns1.lan\nSOANumbers=1,2,3,4,5\n"
         "Hostmaster=host master@lan\n[Private Domain Authoruty]\n",
         {"t.INI:4: error: Hostmaster \"host master@lan\" is not a mailbox name; write "
          "Hostmaster=admin@example.com"}},
        {"HostmasterTooLong",
         "[Common Domain Authority]\nNS=ns1.lan\nSOANumbers=1,2,3,4,5\nHostmaster=" + Label64 +
             "@lan\n[Private Domain Authoruty]\n",
         {"t.INI:4: error: Hostmaster \"" + Label64 +
          "@lan\" is not a name (a label of 64 bytes (at most 63)): SOA records are left out; "
          "write Hostmaster=admin@example.com"}},
        {"UnknownCommonKey",
         Common + "www.lan=10.0.0.1@\n[Private Domain Authoruty]\n",
         {"t.INI:5: warning: key \"www.lan\" is not read here: [Common Domain Authority] holds "
          "NS, SOANumbers and Hostmaster; zone entries go below [Private Domain Authoruty]"}},
    };
}

// Empty; it exists only to give TEST_P its CheckCase parameter type.
class IniCheckTest : public ::testing::TestWithParam<CheckCase>
{
};

// Runs CheckIni on one case text and compares every finding line with the expected list.
TEST_P(IniCheckTest, FindsExactly)
{
    const CheckCase& c = GetParam();
    std::vector<std::string> lines;
    // Formatting with t.INI makes each line start with t.INI:N:, as the expected strings do.
    for (const TFinding& finding : CheckIni(c.Text))
        lines.push_back(FormatFinding("t.INI", finding));
    // Comparing whole vectors checks the count and order of the findings as well as their text, so
    // one extra or missing finding fails the case.
    EXPECT_EQ(lines, c.Findings);
}

// One instance per entry of CheckCases, each named by CaseName.
INSTANTIATE_TEST_SUITE_P(Cases, IniCheckTest, ::testing::ValuesIn(CheckCases()),
                         CaseName<CheckCase>);

// The shipped sample may draw notes and warnings, but no finding that CheckIni ranks as an error.
TEST(IniCheckFileTest, SampleFileHasNoError)
{
    // VELMORA_SOURCE_DIR is a string literal joined to the relative path at compile time; binary
    // mode keeps any carriage returns for CheckIni to see.
    std::ifstream in(VELMORA_SOURCE_DIR "/docs/sample.INI", std::ios::binary);
    // Stops the test and names the path when the file cannot be opened, rather than checking an
    // empty text.
    ASSERT_TRUE(in) << "docs/sample.INI";
    // Reads the whole file; the extra parentheses keep the declaration from being parsed as a
    // function declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Each error found is reported as the full finding line, so the failure shows the line number
    // and the message.
    for (const TFinding& finding : CheckIni(text))
        EXPECT_NE(finding.Severity, TSeverity::Error) << FormatFinding("sample.INI", finding);
}

// The text a missing file reads as: its defaults name no Hostmaster, and its
// catch-all entry, written as an e-mail address, reads "user" as an address.
TEST(IniCheckFileTest, TemplateGivesTheFindingsOfItsDefaults)
{
    std::vector<std::string> lines;
    for (const TFinding& finding : CheckIni(config::IniTemplate))
        lines.push_back(FormatFinding("template", finding));
    // Its examples, the catch-all among them, are comments: applied as it
    // is, it answers no name of the world.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "template:1: note: no Hostmaster key: the SOA mailbox is "
                         "hostmaster.thisdomain.name",
                     }));
}

TEST(IniCheckFileTest, FindingsComeInLineOrder)
{
    const std::vector<TFinding> findings =
        CheckIni("[Private Domain Authoruty]\nb.lan=300.0.0.1@\na.lan=x\n");
    ASSERT_FALSE(findings.empty());
    // Adjacent findings may share a line, but the line number never steps back.
    for (std::size_t i = 1; i < findings.size(); ++i)
        EXPECT_LE(findings[i - 1].Line, findings[i].Line);
    // The file-wide findings of a missing common section sit in line 1.
    EXPECT_EQ(findings.front().Line, 1u);
}

TEST(IniCheckFileTest, HostileTextGivesDefinedFindings)
{
    // Bytes of every kind, lines without end, and a value of many commas.
    std::string text = "[Private Domain Authoruty]\r\n";
    // Each byte value 0 to 255 becomes the first character of a value. The bytes 10 and 13 break
    // their own line, and byte 0 stays inside the text because the string is built with a length.
    for (int c = 0; c < 256; ++c)
        text += "k" + std::to_string(c) + "=" + std::string(1, static_cast<char>(c)) + "@\r\n";
    // The final "[" opens a section header at the very end of the text, with no closing bracket
    // and no newline.
    text += "many=" + std::string(100000, ',') + "@\n[";
    const std::vector<TFinding> findings = CheckIni(text);
    // Only that some finding comes back is checked; the exact lines for these bytes are left open.
    EXPECT_FALSE(findings.empty());
    EXPECT_TRUE(CheckIni("").size() == 4u); // no NS, SOANumbers, Hostmaster, zone
}

// One call of NameDistance and the edit count it must return under a cap of 3.
struct DistanceCase
{
    const char* A;
    const char* B;
    // The counted edits, or the cap plus one when the distance exceeds the cap.
    std::size_t Expected;
};

TEST(NameDistanceTest, CountsEditsAndCapsThem)
{
    // Letter case costs nothing, and each missing space costs one edit. The empty string costs the
    // length of the other string, 3, which equals the cap and comes back unchanged. Notes is far
    // from the section name and comes back as 4, the cap plus one.
    const DistanceCase cases[] = {
        {"Private Domain Authority", "Private Domain Authoruty", 1},
        {"private domain authoruty", "Private Domain Authoruty", 0},
        {"PrivateDomainAuthoruty", "Private Domain Authoruty", 2},
        {"Notes", "Private Domain Authoruty", 4},
        {"", "abc", 3},
    };
    // The failure message names both strings, since several rows share the second one.
    for (const DistanceCase& c : cases)
        EXPECT_EQ(NameDistance(c.A, c.B, 3), c.Expected) << c.A << " / " << c.B;
}

} // namespace
} // namespace velmora::query
