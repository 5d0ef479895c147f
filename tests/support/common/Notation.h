// Bytes written readably, and bytes shown readably, for tests of every kind.
#pragma once

#include <string>
#include <string_view>

namespace velmora::test {

// Bytes from readable notation: hex byte pairs ("c0 0c") and quoted text
// ('web'), separated by blanks or line ends. Wire("03 'web' 00") is 5 bytes.
// Throws std::invalid_argument on a bad hex pair or an unclosed quote.
std::string Wire(std::string_view notation);

// The bytes as lower-case hex pairs separated by blanks, for failure output.
std::string Hex(std::string_view bytes);

} // namespace velmora::test
