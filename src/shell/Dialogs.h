// The Options dialog (the editor of the INI file) and the About box. Each
// exists at most once: asking again brings the open one forward. They are
// shown without a modal loop of their own, so the tray menu stays usable while
// one is open. Main thread only.
//
// The Options dialog never loses work: a failed save says why and keeps the
// dialog open with its text; closing it with unsaved changes asks first; a
// file that another program changed since the dialog read it is not
// overwritten without asking; a file that cannot be saved is shown as such
// when the dialog opens.
#pragma once

#include <string_view>

class QDialog;

namespace velmora::shell {

inline constexpr std::string_view OptionsCaption = "Velmora Options";
inline constexpr std::string_view AboutCaption = "About Velmora";
// The About box's title line ends with VersionText.
inline constexpr std::string_view AboutTitle = "Velmora, a private domain name server ";

void ShowOptions();
void ShowAbout();

// The open dialogs, or nullptr; for tests.
[[nodiscard]] QDialog* OptionsDialog();
[[nodiscard]] QDialog* AboutDialog();

} // namespace velmora::shell
