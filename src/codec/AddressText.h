// Address texts as zone entries hold them, and their wire bytes: the strict
// IPv4 dotted quad that an A record is made of, IPv6 texts in any form that
// an AAAA record is made of, their one canonical form, and the 32 nibble
// labels of an ".ip6.arpa" name. Like the rest of the codec it keeps no state
// and reports no errors: a text that is no address gives the empty string.
// Every function may be called from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::codec {

constexpr std::size_t Ipv4Size = 4;
constexpr std::size_t Ipv6Size = 16;
// Nibble labels of an ".ip6.arpa" name: two per address byte.
constexpr std::size_t Ip6ArpaLabels = 2 * Ipv6Size;

// The four bytes of a dotted quad: four decimal numbers 0-255 of one to
// three digits each (a leading zero is read as decimal), dots between. The
// empty string for any other text.
[[nodiscard]] std::string DottedQuadBytes(std::string_view text);

// True when DottedQuadBytes reads the text.
[[nodiscard]] bool IsDottedQuad(std::string_view text);

// The sixteen bytes of an IPv6 address text in any form inet_pton reads
// ("fd00::10", "fd00:0:0::10", "::ffff:192.0.2.1"); letter case does not
// count. The empty string for any other text, a scope ("fe80::1%eth0")
// included, since a record cannot carry one.
[[nodiscard]] std::string Ipv6Bytes(std::string_view text);

// True when Ipv6Bytes reads the text; allocates nothing.
[[nodiscard]] bool IsIpv6Address(std::string_view text);

// The canonical text of sixteen address bytes, as dig writes an AAAA record
// (lower case, the longest run of zero groups as "::"). Empty when `bytes`
// is not sixteen bytes long.
[[nodiscard]] std::string Ipv6Text(std::string_view bytes);

// The canonical text of an IPv6 address text: two spellings of one address
// give the same text. Empty when Ipv6Bytes does not read it.
[[nodiscard]] std::string CanonicalIpv6(std::string_view text);

// The sixteen bytes that the labels before ".ip6.arpa" spell: 32 labels of
// one hexadecimal digit each (any letter case), the lowest nibble of the
// address first ("0.1.0.0....d.f" for fd00::10). The empty string for
// anything else.
[[nodiscard]] std::string Ip6ArpaBytes(std::string_view labels);

} // namespace velmora::codec
