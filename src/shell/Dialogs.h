// The Options dialog (the editor of the INI file) and the About box. Each
// exists at most once: asking again brings the open one forward. They are
// shown without a modal loop of their own, so the tray menu stays usable while
// one is open. Main thread only.
#pragma once

#include <string>
#include <string_view>

class QDialog;

namespace velmora::shell {

inline constexpr std::string_view OptionsCaption = "Velmora Options";
inline constexpr std::string_view AboutCaption = "About Velmora";
// The About box's title line ends with VersionText.
inline constexpr std::string_view AboutTitle = "Velmora, a private domain name server ";

// The whole INI text as the editor shows it: the file, or IniTemplate when it
// is missing or empty (without the NUL the store appends).
[[nodiscard]] std::string ReadIniText();

// Writes `text` as the whole INI file, then reloads the settings while the
// server listens.
void ApplyIniText(std::string_view text);

void ShowOptions();
void ShowAbout();

// The open dialogs, or nullptr; for tests.
[[nodiscard]] QDialog* OptionsDialog();
[[nodiscard]] QDialog* AboutDialog();

} // namespace velmora::shell
