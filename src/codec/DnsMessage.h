// DNS message codec: builds and parses DNS messages held as byte strings.
//
// A message is a std::string whose offset 0 is the first byte of the DNS
// header; a TCP length prefix is never part of it. The codec keeps no state,
// touches no socket and reports no errors: malformed input has the defined
// results documented on each function. Every function may be called from any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::codec {

// Record and question types the server deals in.
namespace RecordType {
constexpr std::uint16_t A = 1;
constexpr std::uint16_t NS = 2;
constexpr std::uint16_t CNAME = 5;
constexpr std::uint16_t SOA = 6;
constexpr std::uint16_t PTR = 12;
constexpr std::uint16_t HINFO = 13;
constexpr std::uint16_t MX = 15;
constexpr std::uint16_t TXT = 16;
constexpr std::uint16_t RP = 17;
constexpr std::uint16_t AAAA = 28;
constexpr std::uint16_t AXFR = 252;
constexpr std::uint16_t ANY = 255;
} // namespace RecordType

constexpr std::size_t HeaderSize = 12;
// Offset of the first flag byte (QR, OPCODE, AA, TC, RD) in the header.
constexpr std::size_t FlagsOffset = 2;
constexpr std::uint8_t FlagQR = 0x80;
constexpr std::uint8_t FlagAA = 0x04;
constexpr std::uint8_t FlagTC = 0x02;
// Names longer than this on the wire are not valid DNS names.
constexpr std::size_t MaxWireNameLength = 255;
constexpr std::size_t MaxLabelLength = 63;
// Compression pointers carry 14 bits of offset.
constexpr std::size_t MaxPointerOffset = 0x3FFF;

// Wire bytes are unsigned: these are the only way the codec reads them.
inline std::uint8_t ByteAt(std::string_view bytes, std::size_t offset)
{
    return static_cast<std::uint8_t>(bytes[offset]);
}
inline std::uint16_t ReadU16(std::string_view bytes, std::size_t offset)
{
    return static_cast<std::uint16_t>(ByteAt(bytes, offset) << 8 | ByteAt(bytes, offset + 1));
}

// The value's bytes, most significant first.
std::string WordToBytes(std::uint16_t value);
std::string LongToBytes(std::int32_t value);

// Four bytes of a dotted IPv4 text. Never fails: each part is accumulated
// modulo 256 from (character - '0'), empty parts give 0, parts after the
// fourth are dropped and missing ones are zero.
std::string AddressToBytes(std::string_view text);

// The labels of a dotted text in reverse order (4.3.2.1 gives 1.2.3.4).
// Empty pieces stay in place: a..b gives b..a.
std::string ReverseLabels(std::string_view name);

// The name on the wire, compressed against `message` (the message built so
// far): the longest suffix of the encoded name that occurs anywhere in the
// message after the 12-byte header (earliest occurrence, at most
// MaxPointerOffset) becomes a pointer.
// The empty name is the single byte 00.
//
// Names that have no valid encoding are repaired or refused, so that no
// malformed message is ever built: empty labels (a leading or trailing dot,
// two dots in a row) are dropped; a name with a label over 63 bytes, or one
// longer than 255 bytes on the wire, gives the empty string.
[[nodiscard]] std::string EncodeName(std::string_view name, std::string_view message);

// True when EncodeName can encode the name (possibly after dropping empty
// labels).
[[nodiscard]] bool IsEncodableName(std::string_view name);

std::string BuildHeader(std::uint16_t id, bool qr, bool aa, bool tc, bool rd, bool ra,
                        std::uint8_t opcode, std::uint8_t responseCode, std::uint16_t qdCount,
                        std::uint16_t anCount, std::uint16_t nsCount, std::uint16_t arCount);

// Reply header: QR and AA from `authoritative`, OPCODE 0, TC clear, RD set,
// RA clear, QDCOUNT 1, other counts 0.
std::string BuildReplyHeader(std::uint16_t id, bool authoritative, std::uint8_t responseCode);

// Uncompressed name, QTYPE, QCLASS 1. Empty when the name cannot be encoded.
[[nodiscard]] std::string EncodeQuestion(std::string_view name, std::uint16_t qType);

struct TParsedQuery
{
    std::uint16_t Id = 0;
    std::string Name;
    std::uint16_t QType = 0;
};

// ID, name and type of the first question. A message shorter than 12 bytes
// gives ID 0, an empty name and type 0; a question cut short gives type 0.
// Every length byte, pointers included, is read as a plain label length.
[[nodiscard]] TParsedQuery ParseQuery(std::string_view message);

// A new reply: header (ID, flags 0x85, the response code, QDCOUNT 1) and the
// question rebuilt from the name text with class 1. Empty when the name cannot
// be encoded.
[[nodiscard]] std::string StartReply(std::uint16_t id, std::string_view name, std::uint16_t qType,
                                     std::uint8_t responseCode);

// Appends one resource record of class IN to `message` and raises ANCOUNT.
// RDATA by type: A Data1 (address text, see AddressToBytes); AAAA Data1
// (IPv6 address text, see Ipv6Bytes); NS, CNAME, PTR Data1 (name);
// SOA Data1, Data2 (names), N1..N5; MX N1 (preference), Data1 (name);
// HINFO, TXT character strings (cut to 255 bytes); RP Data1, Data2 (names);
// any other type empty RDATA.
//
// Returns false and leaves the message unchanged when a name of the record
// cannot be encoded (see EncodeName), when an AAAA text is no IPv6 address,
// or when the message is shorter than a header.
[[nodiscard]] bool AppendRecord(std::string& message, std::string_view owner, std::uint16_t type,
                                std::int32_t ttl, std::string_view data1 = {},
                                std::string_view data2 = {}, std::int32_t n1 = 0,
                                std::int32_t n2 = 0, std::int32_t n3 = 0, std::int32_t n4 = 0,
                                std::int32_t n5 = 0);

} // namespace velmora::codec
