// The user's configuration folder, where the desktop keeps per-user files
// (the INI file of an installed program, the login autostart entries).
#pragma once

#include <string>

namespace velmora::platform {

// $XDG_CONFIG_HOME when that is an absolute path, otherwise $HOME/.config
// (the home folder from the user database when HOME is unset or relative).
// Empty when neither can be told.
[[nodiscard]] std::string UserConfigFolder();

// Makes every missing folder of `path` (mode 0755). Gives errno of the first
// failure, ENOTDIR when `path` is there but no folder, or 0.
[[nodiscard]] int MakeFolders(const std::string& path);

} // namespace velmora::platform
