// Shared by the fuzz targets: a fixed zone, and a check that a reply is a
// well-formed DNS message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::fuzz {

// Writes `text` as the INI file the store reads (a file in the temporary
// folder, the same for the whole run) and loads the authority settings.
void UseZone(std::string_view text);

// True when `message` is a whole DNS message: header, one question, ANCOUNT
// records, every name made of labels of at most 63 bytes ending in a zero
// byte or a pointer to an earlier offset, at most 255 bytes long, and
// nothing left over.
[[nodiscard]] bool IsWellFormed(std::string_view message);

// Prints the request and the reply in hex on standard error and aborts.
[[noreturn]] void Fail(std::string_view request, std::string_view reply);

} // namespace velmora::fuzz
