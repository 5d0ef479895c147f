#include "codec/AddressText.h"

#include <arpa/inet.h>
#include <array>
#include <cstring>

namespace velmora::codec {

namespace {

// Longer than any IPv6 text inet_pton reads ("ffff:...:255.255.255.255" has
// 45 characters); longer texts are no address and are never copied.
constexpr std::size_t MaxIpv6Text = 64;
constexpr std::size_t MaxQuadPart = 3;
constexpr int MaxQuadValue = 255;

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The four bytes of a dotted quad; false when the text is none. Allocates
// nothing: the answer builder asks this of every address item.
bool ReadDottedQuad(std::string_view text, std::array<unsigned char, Ipv4Size>& address)
{
    std::size_t part = 0;
    std::size_t digits = 0;
    int value = 0;
    for (const char c : text) {
        if (c == '.') {
            if (digits == 0 || part + 1 == Ipv4Size)
                return false;
            address[part++] = static_cast<unsigned char>(value);
            digits = 0;
            value = 0;
        } else if (c >= '0' && c <= '9' && digits < MaxQuadPart) {
            value = value * 10 + (c - '0');
            ++digits;
            if (value > MaxQuadValue)
                return false;
        } else {
            return false;
        }
    }
    if (digits == 0 || part + 1 != Ipv4Size)
        return false;
    address[part] = static_cast<unsigned char>(value);
    return true;
}

// The address bytes of an IPv6 text; false when it is none.
bool ReadIpv6(std::string_view text, std::array<unsigned char, Ipv6Size>& address)
{
    // inet_pton reads a C string: a text with a zero byte in it, or one too
    // long for any address, is none. Names, the common text, have no colon.
    if (text.size() >= MaxIpv6Text || text.find(':') == std::string_view::npos ||
        text.find('\0') != std::string_view::npos)
        return false;
    std::array<char, MaxIpv6Text> copy{};
    std::memcpy(copy.data(), text.data(), text.size());
    return ::inet_pton(AF_INET6, copy.data(), address.data()) == 1;
}

} // namespace

std::string DottedQuadBytes(std::string_view text)
{
    std::array<unsigned char, Ipv4Size> address{};
    if (!ReadDottedQuad(text, address))
        return {};
    return std::string(reinterpret_cast<const char*>(address.data()), address.size());
}

bool IsDottedQuad(std::string_view text)
{
    std::array<unsigned char, Ipv4Size> address{};
    return ReadDottedQuad(text, address);
}

std::string Ipv6Bytes(std::string_view text)
{
    std::array<unsigned char, Ipv6Size> address{};
    if (!ReadIpv6(text, address))
        return {};
    return std::string(reinterpret_cast<const char*>(address.data()), address.size());
}

bool IsIpv6Address(std::string_view text)
{
    std::array<unsigned char, Ipv6Size> address{};
    return ReadIpv6(text, address);
}

std::string Ipv6Text(std::string_view bytes)
{
    if (bytes.size() != Ipv6Size)
        return {};
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (::inet_ntop(AF_INET6, bytes.data(), text.data(), text.size()) == nullptr)
        return {};
    return std::string(text.data());
}

std::string CanonicalIpv6(std::string_view text)
{
    return Ipv6Text(Ipv6Bytes(text));
}

std::string Ip6ArpaBytes(std::string_view labels)
{
    // "n.n.n...n": one digit, then a dot before each further digit.
    if (labels.size() != 2 * Ip6ArpaLabels - 1)
        return {};
    std::string bytes(Ipv6Size, '\0');
    for (std::size_t i = 0; i < Ip6ArpaLabels; ++i) {
        const int digit = HexDigitValue(labels[2 * i]);
        if (digit < 0 || (i + 1 < Ip6ArpaLabels && labels[2 * i + 1] != '.'))
            return {};
        // Label i is nibble i counted from the low end of the address.
        const std::size_t byte = Ipv6Size - 1 - i / 2;
        const int shift = i % 2 == 0 ? 0 : 4;
        bytes[byte] = static_cast<char>(static_cast<unsigned char>(bytes[byte]) | digit << shift);
    }
    return bytes;
}

} // namespace velmora::codec
