// Starting Velmora at login: an XDG autostart entry, a desktop file in
// $XDG_CONFIG_HOME/autostart (~/.config/autostart when unset) that the
// desktop session runs when the user logs in.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::shell {

// Where the login entry listens when no --listen is given: this machine
// only, beside systemd-resolved's 127.0.0.53:53, as the menu launcher does
// (dist/velmora.desktop.in). The program's own default serves every address.
inline constexpr std::array<std::string_view, 2> AutostartListen{"127.0.0.1:53", "[::1]:53"};

// The folder of autostart entries: $XDG_CONFIG_HOME/autostart when that is
// an absolute path, otherwise $HOME/.config/autostart. Empty when neither
// can be told.
[[nodiscard]] std::string AutostartFolder();

// The Exec value of a desktop file for these words: words holding blanks or
// characters the format reserves are quoted, '%' is doubled, and backslashes
// are escaped for the file's string type.
[[nodiscard]] std::string DesktopExecLine(const std::vector<std::string>& words);

// The autostart entry that runs `words` (the program's path first).
[[nodiscard]] std::string AutostartEntry(const std::vector<std::string>& words);

// Writes the entry `name`.desktop that runs `words` (replacing one that is
// there), or removes it. Gives the empty text on success, otherwise the
// reason; `path` receives the entry's path either way.
[[nodiscard]] std::string EnableAutostart(std::string_view name,
                                          const std::vector<std::string>& words, std::string& path);
[[nodiscard]] std::string DisableAutostart(std::string_view name, std::string& path, bool& wasOn);

} // namespace velmora::shell
