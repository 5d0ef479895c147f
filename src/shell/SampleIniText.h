// The fixed, commented sample INI text of the Options dialog (141 lines,
// 6388 bytes).
#pragma once

#include <string_view>

namespace velmora::shell {

extern const std::string_view SampleIniText;

} // namespace velmora::shell
