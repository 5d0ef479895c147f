// The Options dialog (the editor of the INI file) and the About box. Each
// exists at most once: asking again brings the open one forward. They are
// shown without a modal loop of their own, so the tray menu stays usable while
// one is open. Main thread only.
//
// The Options dialog never loses work: a failed save says why and keeps the
// dialog open with its text; closing it with unsaved changes asks first; a
// file that another program changed since the dialog read it is not
// overwritten without asking; a file that cannot be saved is shown as such
// when the dialog opens; the program's Exit asks first as well. Its title ends
// in " *" while it holds unsaved changes. Enter in one of its fields never
// closes it.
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

// Before the program ends: when Options holds unsaved changes, brings it
// forward and asks whether to save them, drop them or keep editing. True when
// the program may end: no changes, changes saved, or dropped (the dialog is
// then closed). False while the user keeps editing or the save did not
// happen, and at once for a further call while the question is open.
[[nodiscard]] bool OptionsAllowExit();

// The open dialogs, or nullptr; for tests.
[[nodiscard]] QDialog* OptionsDialog();
[[nodiscard]] QDialog* AboutDialog();

} // namespace velmora::shell
