/*
 * Builds DNS wire data: headers, questions, and answer records appended to a growing message,
 * along with a minimal query parser. Names go through WriteLabels. EncodeName then shortens them
 * into a pointer to an earlier copy of a suffix found in the message. AppendRecord writes the
 * fixed record fields with a placeholder RDLENGTH and raises ANCOUNT in the header. It then writes
 * type-specific RDATA and patches the length, or else rolls both back. The message must therefore
 * begin with a full header before records are appended, and names compress only against bytes
 * already in it.
 */
#include "codec/DnsMessage.h"

#include "codec/AddressText.h"

#include <algorithm>
#include <array>

namespace velmora::codec {

namespace {

// Offset of the answer count within the header, which follows the ID, the flags and the question
// count.
constexpr std::size_t AnCountOffset = 6;
// The top two bits set mark a compression pointer rather than a label length.
constexpr std::uint8_t PointerMark = 0xC0;
constexpr std::size_t MaxCharacterString = 255;

void PutU16(std::string& out, std::uint16_t value)
{
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value & 0xFF));
}

void PutU32(std::string& out, std::uint32_t value)
{
    out.push_back(static_cast<char>(value >> 24));
    out.push_back(static_cast<char>((value >> 16) & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
    out.push_back(static_cast<char>(value & 0xFF));
}

// Overwrites two bytes in place. It is used to patch ANCOUNT and RDLENGTH after the bytes they
// count have been written.
void WriteU16At(std::string& out, std::size_t offset, std::uint16_t value)
{
    out[offset] = static_cast<char>(value >> 8);
    out[offset + 1] = static_cast<char>(value & 0xFF);
}

// Labels of a dotted name on the wire, ending in the zero byte; empty labels
// are left out. Appends nothing and returns false when a label is longer than
// 63 bytes or the whole exceeds 255 bytes.
bool WriteLabels(std::string_view name, std::string& out)
{
    // Where the encoded name starts, so a failure can cut the output back to its state before the
    // call.
    const std::size_t start = out.size();
    std::size_t position = 0;
    // The `<=` lets the final label, which has no dot after it, be handled; position then passes
    // the end and the loop stops. "a..b" encodes like "a.b".
    while (position <= name.size()) {
        std::size_t dot = name.find('.', position);
        if (dot == std::string_view::npos)
            dot = name.size();
        const std::size_t length = dot - position;
        if (length > 0) {
            // The 2 counts this label's length byte and the closing zero byte.
            if (length > MaxLabelLength || out.size() - start + length + 2 > MaxWireNameLength) {
                out.resize(start);
                return false;
            }
            out.push_back(static_cast<char>(length));
            out.append(name.substr(position, length));
        }
        position = dot + 1;
    }
    out.push_back('\0');
    return true;
}

// A character string: one length byte, then at most 255 bytes.
void PutCharacterString(std::string& out, std::string_view text)
{
    // Longer text is cut to 255 bytes rather than refused.
    const std::size_t length = std::min(text.size(), MaxCharacterString);
    out.push_back(static_cast<char>(length));
    out.append(text.substr(0, length));
}

} // namespace

std::string WordToBytes(std::uint16_t value)
{
    std::string out;
    PutU16(out, value);
    return out;
}

std::string LongToBytes(std::int32_t value)
{
    std::string out;
    // The signed value's two's-complement bits, high byte first; -1 gives four 0xFF bytes.
    PutU32(out, static_cast<std::uint32_t>(value));
    return out;
}

std::string AddressToBytes(std::string_view text)
{
    std::string out;
    std::uint8_t accumulator = 0;
    const auto closePart = [&] {
        if (out.size() < 4)
            out.push_back(static_cast<char>(accumulator));
        accumulator = 0;
    };
    for (const char c : text) {
        if (c == '.') {
            closePart();
        } else {
            // Deliberately unvalidated: a non-digit contributes its code - 48.
            accumulator =
                static_cast<std::uint8_t>(accumulator * 10 + static_cast<std::uint8_t>(c) - 48);
        }
    }
    closePart();
    out.resize(4, '\0');
    return out;
}

std::string ReverseLabels(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    std::size_t end = name.size();
    for (;;) {
        const std::size_t dot = end == 0 ? std::string_view::npos : name.rfind('.', end - 1);
        if (dot == std::string_view::npos) {
            out.append(name.substr(0, end));
            return out;
        }
        out.append(name.substr(dot + 1, end - dot - 1));
        out.push_back('.');
        end = dot;
    }
}

bool IsEncodableName(std::string_view name)
{
    // Encodes into a throwaway buffer only for WriteLabels' verdict on the name.
    std::string scratch;
    scratch.reserve(name.size() + 2);
    return WriteLabels(name, scratch);
}

std::string EncodeName(std::string_view name, std::string_view message)
{
    std::string encoded;
    encoded.reserve(name.size() + 2);
    if (!WriteLabels(name, encoded))
        return {};
    // The root name, or a message too short to hold the name, leaves nothing to compress.
    if (encoded.size() == 1 || message.size() < encoded.size())
        return encoded;

    // Try the suffixes from the longest (the whole name) to the shortest
    // label; the root alone is never searched. The earliest occurrence of the
    // first suffix found after the header becomes the pointer target.
    const std::string_view whole(encoded);
    for (std::size_t offset = 0; ByteAt(whole, offset) != 0;
         offset += std::size_t{ByteAt(whole, offset)} + 1) {
        const std::string_view suffix = whole.substr(offset);
        // Never into the header: its counts and flags change after the name
        // is written, and a pointer there would then spell another name.
        const std::size_t found = message.find(suffix, HeaderSize);
        // A pointer carries a 14-bit offset, so a match beyond that cannot be used.
        if (found == std::string_view::npos || found > MaxPointerOffset)
            continue;
        // The labels before the suffix, then the pointer. A match at offset 12 gives the bytes
        // 0xC0 0x0C.
        std::string compressed(whole.substr(0, offset));
        compressed.push_back(static_cast<char>(PointerMark | (found >> 8)));
        compressed.push_back(static_cast<char>(found & 0xFF));
        return compressed;
    }
    return encoded;
}

std::string BuildHeader(std::uint16_t id, bool qr, bool aa, bool tc, bool rd, bool ra,
                        std::uint8_t opcode, std::uint8_t responseCode, std::uint16_t qdCount,
                        std::uint16_t anCount, std::uint16_t nsCount, std::uint16_t arCount)
{
    std::string out;
    out.reserve(HeaderSize);
    PutU16(out, id);
    // Flag byte: QR in the top bit, the opcode in bits 3 to 6, then AA, TC, and RD in the lowest
    // bit. The second byte holds RA on top and the response code in its low four bits.
    out.push_back(static_cast<char>((qr ? FlagQR : 0) | (opcode & 0x0F) << 3 | (aa ? FlagAA : 0) |
                                    (tc ? FlagTC : 0) | (rd ? 1 : 0)));
    out.push_back(static_cast<char>((ra ? 0x80 : 0) | (responseCode & 0x0F)));
    PutU16(out, qdCount);
    PutU16(out, anCount);
    PutU16(out, nsCount);
    PutU16(out, arCount);
    return out;
}

std::string BuildReplyHeader(std::uint16_t id, bool authoritative, std::uint8_t responseCode)
{
    // QR and AA both follow `authoritative`; RD is always set, and the counts are one question and
    // no records.
    return BuildHeader(id, authoritative, authoritative, false, true, false, 0, responseCode, 1, 0,
                       0, 0);
}

std::string EncodeQuestion(std::string_view name, std::uint16_t qType)
{
    // Encoded against an empty message, so the question name is never compressed.
    std::string out = EncodeName(name, {});
    if (out.empty())
        return out;
    PutU16(out, qType);
    PutU16(out, 1);
    return out;
}

TParsedQuery ParseQuery(std::string_view message)
{
    TParsedQuery query;
    if (message.size() < HeaderSize)
        return query;
    query.Id = ReadU16(message, 0);
    std::size_t offset = HeaderSize;
    // Joins labels with dots until the zero byte or the end of the message; the ID is the only
    // header field read.
    while (offset < message.size() && ByteAt(message, offset) != 0) {
        const std::size_t length = ByteAt(message, offset);
        if (!query.Name.empty())
            query.Name.push_back('.');
        query.Name.append(message.substr(offset + 1, length));
        offset += length + 1;
    }
    // Steps past the zero byte. QType stays at its default when fewer than two bytes follow.
    ++offset;
    if (offset + 2 <= message.size())
        query.QType = ReadU16(message, offset);
    return query;
}

std::string StartReply(std::uint16_t id, std::string_view name, std::uint16_t qType,
                       std::uint8_t responseCode)
{
    const std::string question = EncodeQuestion(name, qType);
    if (question.empty())
        return {};
    return BuildReplyHeader(id, true, responseCode) + question;
}

bool AppendRecord(std::string& message, std::string_view owner, std::uint16_t type,
                  std::int32_t ttl, std::string_view data1, std::string_view data2, std::int32_t n1,
                  std::int32_t n2, std::int32_t n3, std::int32_t n4, std::int32_t n5)
{
    if (message.size() < HeaderSize)
        return false;
    // The owner may compress against names already in the message, such as the question.
    const std::string ownerBytes = EncodeName(owner, message);
    if (ownerBytes.empty())
        return false;

    const std::size_t start = message.size();
    // Kept so that a failed record can restore the count.
    const std::uint16_t anCount = ReadU16(message, AnCountOffset);
    message += ownerBytes;
    PutU16(message, type);
    PutU16(message, 1);
    PutU32(message, static_cast<std::uint32_t>(ttl));
    // Placeholder RDLENGTH, patched below once the RDATA length is known.
    PutU16(message, 0xFFFF);
    WriteU16At(message, AnCountOffset, static_cast<std::uint16_t>(anCount + 1));
    const std::size_t rdataStart = message.size();

    // Names in RDATA are encoded against the message as it stands after the
    // fixed fields; both names of SOA and RP against that same state.
    bool ok = true;
    // An empty encoding marks a failed name. It is still appended, which adds nothing, and the
    // failure rolls everything back below.
    const auto putName = [&](const std::string& encoded) {
        ok = ok && !encoded.empty();
        message += encoded;
    };
    switch (type) {
    case RecordType::A:
        message += AddressToBytes(data1);
        break;
    case RecordType::AAAA: {
        const std::string address = Ipv6Bytes(data1);
        ok = !address.empty();
        message += address;
        break;
    }
    case RecordType::NS:
    case RecordType::CNAME:
    case RecordType::PTR:
        putName(EncodeName(data1, message));
        break;
    case RecordType::SOA:
    case RecordType::RP: {
        // Both names are encoded before either is appended, so neither can point into the other.
        const std::string first = EncodeName(data1, message);
        const std::string second = EncodeName(data2, message);
        putName(first);
        putName(second);
        if (type == RecordType::SOA) {
            for (const std::int32_t n : {n1, n2, n3, n4, n5})
                PutU32(message, static_cast<std::uint32_t>(n));
        }
        break;
    }
    case RecordType::MX: {
        const std::string exchange = EncodeName(data1, message);
        // The preference is the low 16 bits of n1. The exchange was encoded before it was
        // appended, against the message without it.
        PutU16(message, static_cast<std::uint16_t>(n1 & 0xFFFF));
        putName(exchange);
        break;
    }
    case RecordType::HINFO:
        PutCharacterString(message, data1);
        PutCharacterString(message, data2);
        break;
    case RecordType::TXT:
        PutCharacterString(message, data1);
        break;
    // Other types get empty RDATA and RDLENGTH 0.
    default:
        break;
    }

    // Truncates back to the owner's start and restores ANCOUNT, leaving the message exactly as it
    // was before the call.
    if (!ok) {
        message.resize(start);
        WriteU16At(message, AnCountOffset, anCount);
        return false;
    }
    // RDLENGTH sits in the two bytes just before the RDATA.
    WriteU16At(message, rdataStart - 2, static_cast<std::uint16_t>(message.size() - rdataStart));
    return true;
}

} // namespace velmora::codec
