// Saving the INI file from its editor, the Options dialog, apart from any
// widget: the text the editor starts from, why the file cannot be saved,
// whether another program changed it since the editor read it, and the save
// itself. A reason why a save cannot be done reads "<reason>: <path>", worded
// as the system words the error number, for the dialog to show as it is.
// Main thread only, as all whole-file access to the INI file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::shell {

// The whole INI text as the editor shows it: the file, or IniTemplate when it
// is missing or empty (without the NUL the store appends).
[[nodiscard]] std::string ReadIniText();

// The INI text as it now stands (as ReadIniText gives it) when it differs from
// `read`, the text the editor read: another program rewrote, emptied or
// removed the file since. nullopt when the file still holds `read`; only the
// bytes count, not the file's time or identity.
[[nodiscard]] std::optional<std::string> OutsideChange(std::string_view read);

// True when the INI file does not exist yet (a symbolic link that leads
// nowhere counts as missing): the editor then starts from IniTemplate and a
// save creates the file. False when it exists or when that cannot be told.
[[nodiscard]] bool IniFileMissing();

// Why the INI file cannot be saved now, as "<reason>: <path>" (the file, or
// its folder when a new file cannot be made there); empty when it can. A file
// without write permission counts as read-only even where its folder would
// let it be replaced. A symbolic link counts as the file it leads to.
[[nodiscard]] std::string SaveProblem();

// Writes `text` as the whole INI file, then reloads the settings while the
// server listens. A text that does not end with a line end gets one, of the
// kind its lines use (CR LF when it has no line end at all), so that a line
// appended later by another program is a line of its own; an empty text stays
// empty. Returns why the file could not be written ("<reason>:
// <path>"), then the file and the settings stay as they were; empty on
// success.
[[nodiscard]] std::string ApplyIniText(std::string_view text);

} // namespace velmora::shell
