/*
 * Turns DNS type names and whole wire messages into dig-style text. ParseQuestionType and
 * QuestionTypeName both search one table of name and number pairs, falling back to TYPEnnn or a
 * plain number. FormatReply drives a Reader over the message: it reads the header, then the
 * question and the three record sections in order. It hands each record's RDATA to RecordData and
 * writes it as hex in the \# form when RecordData gives nothing. Once a read runs past the end the
 * Reader stays failed, which stops every later loop and adds the closing note.
 */
#include "codec/MessageText.h"

#include "codec/AddressText.h"
#include "codec/DnsMessage.h"

#include <array>
#include <charconv>
#include <iterator>
#include <utility>

namespace velmora::codec {

namespace {

namespace Type = RecordType;

struct TTypeName
{
    std::uint16_t Type;
    std::string_view Name;
};

// The types dig knows by name that a user may ask this server about.
constexpr std::array<TTypeName, 26> TypeNames = {{
    {1, "A"},      {2, "NS"},     {5, "CNAME"},  {6, "SOA"},    {12, "PTR"},   {13, "HINFO"},
    {15, "MX"},    {16, "TXT"},   {17, "RP"},    {28, "AAAA"},  {29, "LOC"},   {33, "SRV"},
    {35, "NAPTR"}, {39, "DNAME"}, {43, "DS"},    {46, "RRSIG"}, {47, "NSEC"},  {48, "DNSKEY"},
    {52, "TLSA"},  {64, "SVCB"},  {65, "HTTPS"}, {99, "SPF"},   {251, "IXFR"}, {252, "AXFR"},
    {255, "ANY"},  {257, "CAA"},
}};

// The whole text must be decimal digits within 0..65535: "70000", "12x" and the empty text give
// nothing, and from_chars takes no sign or leading blank, so " 5" and "+5" fail too.
std::optional<std::uint16_t> ParseNumber(std::string_view text)
{
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Reading into unsigned and range-checking afterwards refuses 65536 and up instead of letting
    // the cast wrap them.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 0xFFFF)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// Only ASCII A-Z are folded; every other byte compares as it is.
char FoldCase(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Type names are ASCII; letter case does not count in them.
bool SameLetters(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldCase(a[i]) != FoldCase(b[i]))
            return false;
    }
    return true;
}

// Reads DNS messages for FormatReply; every read is checked against the end.
class Reader
{
public:
    explicit Reader(std::string_view message) : message_(message) {}

    bool Ok() const { return ok_; }
    std::size_t Offset() const { return offset_; }

    // On a short read this gives 0, sets the failed state and leaves the offset where it was;
    // every later read then also gives 0 or empty, because Need checks ok_ first.
    std::uint16_t U16()
    {
        if (!Need(2))
            return 0;
        const std::uint16_t value = ReadU16(message_, offset_);
        offset_ += 2;
        return value;
    }

    std::uint32_t U32()
    {
        // The high half is read in its own statement so the two U16 calls run in order: bytes 00
        // 01 00 02 give 0x00010002, that is 65538.
        const std::uint32_t high = U16();
        return high << 16 | U16();
    }

    // A name, following compression pointers (a bounded number of them).
    std::string Name()
    {
        std::string name;
        std::size_t at = offset_;
        bool jumped = false;
        // The bound counts labels and pointers alike: 64 steps without reaching the zero byte mark
        // the read as failed.
        for (int hops = 0; hops < 64; ++hops) {
            if (at >= message_.size()) {
                ok_ = false;
                return name;
            }
            const std::uint8_t length = ByteAt(message_, at);
            if (length == 0) {
                // After a jump offset_ already stands just past the first pointer, which is where
                // this name ends inside the record, so only an unjumped name moves it here.
                if (!jumped)
                    offset_ = at + 1;
                return name.empty() ? "." : name;
            }
            // Both top bits set: the next 14 bits are an absolute offset in the message, e.g. C0
            // 0C jumps to offset 12, the first byte after the header.
            if ((length & 0xC0) == 0xC0) {
                if (at + 1 >= message_.size()) {
                    ok_ = false;
                    return name;
                }
                if (!jumped)
                    offset_ = at + 2;
                jumped = true;
                at = static_cast<std::size_t>(ReadU16(message_, at) & 0x3FFF);
                continue;
            }
            if (at + 1 + length > message_.size()) {
                ok_ = false;
                return name;
            }
            name.append(message_.substr(at + 1, length)).push_back('.');
            at += 1 + length;
        }
        ok_ = false;
        return name;
    }

    // Returns a view into the message, not a copy; on a short read the view is empty and the
    // offset stays.
    std::string_view Bytes(std::size_t count)
    {
        if (!Need(count))
            return {};
        const std::string_view bytes = message_.substr(offset_, count);
        offset_ += count;
        return bytes;
    }

private:
    // Once failed, the reader stays failed: later requests are refused even when they would fit.
    bool Need(std::size_t count)
    {
        if (!ok_ || offset_ + count > message_.size())
            ok_ = false;
        return ok_;
    }

    std::string_view message_;
    std::size_t offset_ = 0;
    bool ok_ = true;
};

// Codes 0 to 5 have names; any other code becomes RCODE and its number, e.g. 9 gives "RCODE9".
std::string StatusName(std::uint8_t code)
{
    constexpr std::string_view Names[] = {"NOERROR",  "FORMERR", "SERVFAIL",
                                          "NXDOMAIN", "NOTIMP",  "REFUSED"};
    if (code < std::size(Names))
        return std::string(Names[code]);
    return "RCODE" + std::to_string(code);
}

// A field and the blanks that lead to the next column, `width` characters
// after its start. A field as long as its column or longer gets one blank, so
// that it never runs into the next one (a reverse name is longer than the
// owner column).
std::string Column(std::string text, std::size_t width)
{
    // Column("IN", 8) gives "IN" and six blanks; a 33-character owner in a 32-wide column gets
    // just one blank.
    text.append(text.size() < width ? width - text.size() : 1, ' ');
    return text;
}

// Reads the RDATA of the types it knows, starting at the reader's offset, and returns text only
// when every read succeeded and ended exactly `length` bytes later. Otherwise it returns empty and
// FormatReply writes the bytes as hex, so an MX whose name ends before its RDATA does comes out as
// hex.
std::string RecordData(Reader& reader, std::uint16_t type, std::size_t length)
{
    const std::size_t end = reader.Offset() + length;
    std::string data;
    switch (type) {
    case Type::A:
        // Any other length, e.g. a 16-byte A record, reads nothing and falls through to the empty
        // result.
        if (length == 4) {
            const std::string_view bytes = reader.Bytes(4);
            for (std::size_t i = 0; i < bytes.size(); ++i)
                data += (i ? "." : "") + std::to_string(ByteAt(bytes, i));
            return data;
        }
        break;
    case Type::AAAA:
        if (length == Ipv6Size)
            return Ipv6Text(reader.Bytes(Ipv6Size));
        break;
    case Type::NS:
    case Type::CNAME:
    case Type::PTR:
        data = reader.Name();
        break;
    case Type::MX: {
        // The preference is read in its own statement, before the name; inside one + expression
        // the order of the two reads would not be fixed.
        const std::uint16_t preference = reader.U16();
        data = std::to_string(preference) + " " + reader.Name();
        break;
    }
    case Type::SOA: {
        // The two names are read in separate statements for the same reason, keeping the wire
        // order of the primary server name and the mailbox; the five 32-bit numbers follow in
        // decimal.
        data = reader.Name() + " ";
        data += reader.Name();
        for (int i = 0; i < 5; ++i)
            data += " " + std::to_string(reader.U32());
        break;
    }
    default:
        break;
    }
    // The end check also rejects RDATA with bytes left over, e.g. an NS record whose length says
    // 20 but whose name takes 17.
    if (!data.empty() && reader.Ok() && reader.Offset() == end)
        return data;
    return {};
}

} // namespace

// Names are tried before numbers: "mx" gives 15, "TYPE99" and "type99" give 99, "99" gives 99, and
// "TYPE" alone is not over four characters and then fails as a number.
std::optional<std::uint16_t> ParseQuestionType(std::string_view text)
{
    for (const TTypeName& entry : TypeNames) {
        if (SameLetters(text, entry.Name))
            return entry.Type;
    }
    if (text.size() > 4 && SameLetters(text.substr(0, 4), "TYPE"))
        return ParseNumber(text.substr(4));
    return ParseNumber(text);
}

// The table is searched first, so 15 gives "MX", while 100, which is not in it, gives "TYPE100".
std::string QuestionTypeName(std::uint16_t type)
{
    for (const TTypeName& entry : TypeNames) {
        if (entry.Type == type)
            return std::string(entry.Name);
    }
    return "TYPE" + std::to_string(type);
}

std::string FormatReply(std::string_view message)
{
    // With at least 12 bytes the six 16-bit header reads below cannot fail.
    if (message.size() < HeaderSize)
        return ";; a message of " + std::to_string(message.size()) + " bytes: no DNS header\n";
    Reader reader(message);
    const std::uint16_t id = reader.U16();
    const std::uint16_t flags = reader.U16();
    // Braced initialisers run left to right, so the counts come out as QDCOUNT, ANCOUNT, NSCOUNT,
    // ARCOUNT in wire order.
    const std::uint16_t counts[4] = {reader.U16(), reader.U16(), reader.U16(), reader.U16()};

    // The opcode is bits 11 to 14 and the status the low four bits: flags 0x8583 give opcode
    // QUERY, status NXDOMAIN and the flags qr aa rd ra.
    std::string out =
        ";; ->>HEADER<<- opcode: " +
        std::string(((flags >> 11) & 0xF) == 0 ? "QUERY"
                                               : "OPCODE" + std::to_string((flags >> 11) & 0xF)) +
        ", status: " + StatusName(static_cast<std::uint8_t>(flags & 0xF)) +
        ", id: " + std::to_string(id) + "\n;; flags:";
    constexpr std::pair<std::uint16_t, std::string_view> FlagNames[] = {
        {0x8000, "qr"}, {0x0400, "aa"}, {0x0200, "tc"}, {0x0100, "rd"}, {0x0080, "ra"}};
    for (const auto& [bit, flagName] : FlagNames) {
        if (flags & bit)
            out += " " + std::string(flagName);
    }
    out += "; QUERY: " + std::to_string(counts[0]) + ", ANSWER: " + std::to_string(counts[1]) +
           ", AUTHORITY: " + std::to_string(counts[2]) +
           ", ADDITIONAL: " + std::to_string(counts[3]) + "\n";

    out += "\n;; QUESTION SECTION:\n";
    // A question line is written only when its name, type and class were all read.
    for (std::uint16_t i = 0; i < counts[0] && reader.Ok(); ++i) {
        const std::string owner = reader.Name();
        const std::uint16_t qType = reader.U16();
        const std::uint16_t qClass = reader.U16();
        if (reader.Ok())
            out += Column(";" + owner, 32) +
                   Column(qClass == 1 ? "IN" : "CLASS" + std::to_string(qClass), 8) +
                   QuestionTypeName(qType) + "\n";
    }
    constexpr std::string_view Sections[] = {"ANSWER", "AUTHORITY", "ADDITIONAL"};
    // Sections with a zero count get no heading; a failed read in one section skips all later
    // ones.
    for (int section = 0; section < 3 && reader.Ok(); ++section) {
        if (counts[section + 1] == 0)
            continue;
        out += "\n;; " + std::string(Sections[section]) + " SECTION:\n";
        for (std::uint16_t i = 0; i < counts[section + 1] && reader.Ok(); ++i) {
            const std::string owner = reader.Name();
            const std::uint16_t rType = reader.U16();
            const std::uint16_t rClass = reader.U16();
            const std::uint32_t ttl = reader.U32();
            const std::uint16_t length = reader.U16();
            if (!reader.Ok())
                break;
            const std::size_t start = reader.Offset();
            std::string data = RecordData(reader, rType, length);
            // The RDATA is read again with a fresh reader placed at its start, so whatever
            // RecordData read or failed on does not matter: afterwards the new reader stands at
            // start plus length and replaces the main one. Type 99 with bytes 01 02 03 gives "\# 3
            // 010203"; zero length gives "\# 0".
            if (data.empty()) {
                // Unknown or odd data, as RFC 3597 writes it.
                Reader raw(message);
                (void)raw.Bytes(start);
                const std::string_view bytes = raw.Bytes(length);
                // Data cut short ends the message here, not only this section.
                reader = raw;
                if (!reader.Ok())
                    break;
                data =
                    "\\# " + std::to_string(length) + (bytes.empty() ? "" : " ") + HexBytes(bytes);
            }
            out += Column(owner, 24) + Column(std::to_string(ttl), 8) +
                   Column(rClass == 1 ? "IN" : "CLASS" + std::to_string(rClass), 8) +
                   Column(QuestionTypeName(rType), 8) + data + "\n";
        }
    }
    if (!reader.Ok())
        out += "\n;; the message ends inside a record (a UDP reply is cut at 512 bytes)\n";
    out += "\n;; MSG SIZE: " + std::to_string(message.size()) + " bytes\n";
    return out;
}

// Each byte becomes two digits, high nibble first: bytes 0A FF give "0aff", and the empty view
// gives the empty string.
std::string HexBytes(std::string_view bytes)
{
    static constexpr char Digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out += Digits[byte >> 4];
        out += Digits[byte & 0xF];
    }
    return out;
}

} // namespace velmora::codec
