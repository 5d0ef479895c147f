// Small routines on byte strings used on configuration values, zone entries
// and question names. None of them fails; each returns a new value and keeps
// no state, so any thread may call them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::config {

// The text without leading and trailing blanks (character 32 only; tabs stay).
[[nodiscard]] std::string_view TrimBlanks(std::string_view text);

// A trimmed decimal number with optional sign, or a hexadecimal one with the
// prefix $, x, X, 0x or 0X (at most 32 bits of value). 0 for anything else,
// and for decimal values outside the signed 32-bit range.
[[nodiscard]] std::int32_t StrToIntZero(std::string_view text);

// The shortest decimal form of the value.
[[nodiscard]] std::string IntToText(std::int32_t value);

// Number of items of a comma list: 0 for a text of blanks only, else the
// number of commas plus one.
[[nodiscard]] std::uint32_t CommaCount(std::string_view text);

// Item n (from 1) of a comma list, trimmed; empty when there is no such item.
[[nodiscard]] std::string_view CommaItem(std::string_view text, std::uint16_t n);

} // namespace velmora::config
