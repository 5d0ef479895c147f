/*
 * Translates between the tests' byte notation and raw bytes. Wire scans the notation once,
 * skipping blanks, copying quoted text as it stands and turning each hex pair into one byte. Hex
 * goes back the other way for failure output.
 */
#include "support/common/Notation.h"

#include <stdexcept>

namespace velmora::test {

namespace {

// -1 for anything but a hex digit of either case, which Wire reports as a bad pair.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string Wire(std::string_view notation)
{
    std::string out;
    std::size_t i = 0;
    while (i < notation.size()) {
        const char c = notation[i];
        if (c == ' ' || c == '\n' || c == '\t') {
            ++i;
        } else if (c == '\'') {
            // Text runs to the next quote, so it cannot hold a quote itself.
            const std::size_t close = notation.find('\'', i + 1);
            if (close == std::string_view::npos)
                throw std::invalid_argument("unclosed quote in byte notation");
            out += notation.substr(i + 1, close - i - 1);
            i = close + 1;
        } else {
            if (i + 1 >= notation.size() || HexDigit(c) < 0 || HexDigit(notation[i + 1]) < 0)
                throw std::invalid_argument("bad hex pair in byte notation");
            // The first digit is the high half: "c0" gives 12*16+0 = 192.
            out.push_back(static_cast<char>(HexDigit(c) * 16 + HexDigit(notation[i + 1])));
            i += 2;
        }
    }
    return out;
}

std::string Hex(std::string_view bytes)
{
    static constexpr char Digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (!out.empty())
            out.push_back(' ');
        out.push_back(Digits[u >> 4]);
        out.push_back(Digits[u & 0x0F]);
    }
    return out;
}

} // namespace velmora::test
