// Where the running program lives.
#pragma once

#include <string>

namespace velmora::platform {

// Full path of the running executable (from /proc/self/exe); empty when it
// cannot be read.
[[nodiscard]] std::string ExecutablePath();

} // namespace velmora::platform
