// The message boxes of the desktop front end. Each is wide enough to show its
// caption in full: a window manager sizes a box's title bar by the box, and a
// short text such as "Bind failed" otherwise leaves a caption like "V… r".
#pragma once

#include <string_view>

#include <QMessageBox>

namespace velmora::shell {

inline constexpr std::string_view ErrorCaption = "Velmora Error";

// Widens `box` so that its caption and text show in full.
void FitToCaption(QMessageBox& box);

// Runs `box` modally after fitting it; returns the button chosen.
QMessageBox::StandardButton RunBox(QMessageBox& box);

// An error box: the text, the caption "Velmora Error", the error icon and one
// OK button. Returns when the user closes it.
void ShowErrorBox(std::string_view text);

} // namespace velmora::shell
