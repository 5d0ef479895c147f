// Whether a desktop session is there to show a tray icon in.
#pragma once

namespace velmora::shell {

// True when an X display or a Wayland socket accepts a connection, or a Qt
// platform was chosen explicitly. Checked before Qt starts, because Qt ends
// the process when its display is missing.
[[nodiscard]] bool DesktopAvailable();

} // namespace velmora::shell
