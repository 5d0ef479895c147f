/*
 * Reads numbers and comma lists out of configuration text and returns 0 or an empty view for
 * anything it cannot read. TrimBlanks strips spaces and is used by the others. StrToIntZero hands
 * prefixed text to ParseHex, which uses HexDigitValue, and reads the rest as decimal. CommaCount
 * and CommaItem split a list at commas.
 */
#include "config/TextRoutines.h"

#include <cstdint>

namespace velmora::config {

namespace {

constexpr char Blank = ' ';

// Returns -1 for a character that is no hex digit, which makes ParseHex fail.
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

// Hexadecimal digits to a 32-bit value; false when there are none, when a
// character is no digit or when the value needs more than 32 bits.
bool ParseHex(std::string_view digits, std::uint32_t& value)
{
    if (digits.empty())
        return false;
    std::uint64_t total = 0;
    for (const char c : digits) {
        const int digit = HexDigitValue(c);
        if (digit < 0)
            return false;
        total = total * 16 + static_cast<std::uint64_t>(digit);
        // The total is 64-bit, so the check after each digit catches overflow before it wraps:
        // "100000000" (nine digits) reaches 0x100000000 and fails.
        if (total > 0xFFFFFFFFu)
            return false;
    }
    value = static_cast<std::uint32_t>(total);
    return true;
}

} // namespace

std::string_view TrimBlanks(std::string_view text)
{
    const std::size_t start = text.find_first_not_of(Blank);
    if (start == std::string_view::npos)
        return {};
    const std::size_t end = text.find_last_not_of(Blank);
    return text.substr(start, end - start + 1);
}

std::int32_t StrToIntZero(std::string_view text)
{
    text = TrimBlanks(text);
    bool negative = false;
    std::string_view rest = text;
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
        negative = rest[0] == '-';
        rest.remove_prefix(1);
    }

    // A hexadecimal prefix; a sign before it has no effect.
    std::size_t prefix = 0;
    if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X'))
        prefix = 1;
    else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X'))
        prefix = 2;
    if (prefix > 0) {
        std::uint32_t value = 0;
        if (!ParseHex(rest.substr(prefix), value))
            return 0;
        // Values above 0x7FFFFFFF wrap to negative: "$FFFFFFFF" gives -1.
        return static_cast<std::int32_t>(value);
    }

    if (rest.empty())
        return 0;
    std::int64_t value = 0;
    for (const char c : rest) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
        // 2147483648 is let through so that "-2147483648" can be read; the check after the sign
        // rejects it when positive.
        if (value > 2147483648LL)
            return 0;
    }
    if (negative)
        value = -value;
    if (value > 2147483647LL)
        return 0;
    return static_cast<std::int32_t>(value);
}

std::string IntToText(std::int32_t value)
{
    return std::to_string(value);
}

std::uint32_t CommaCount(std::string_view text)
{
    text = TrimBlanks(text);
    if (text.empty())
        return 0;
    // Non-blank text has one item more than it has commas, so "a,,b" counts 3 and "," counts 2.
    std::uint32_t count = 1;
    for (const char c : text)
        count += c == ',' ? 1 : 0;
    return count;
}

std::string_view CommaItem(std::string_view text, std::uint16_t n)
{
    if (n == 0)
        return {};
    std::size_t start = 0;
    // Skips n-1 commas: for "a, b,c" and n 2 it passes one comma and returns "b".
    for (std::uint16_t passed = 0; passed + 1 < n; ++passed) {
        const std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos)
            return {};
        start = comma + 1;
    }
    std::size_t end = text.find(',', start);
    if (end == std::string_view::npos)
        end = text.size();
    return TrimBlanks(text.substr(start, end - start));
}

} // namespace velmora::config
