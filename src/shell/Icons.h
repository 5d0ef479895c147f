// The program's icons, drawn in code: "MAINICON" (serving), "STOPICON"
// (paused) and "NICON" (the About box's second picture).
#pragma once

#include <string_view>

#include <QIcon>

namespace velmora::shell {

// The icon of that name, in sizes from 16 to 64 pixels; a null icon for an
// unknown name.
[[nodiscard]] QIcon ProgramIcon(std::string_view name);

} // namespace velmora::shell
