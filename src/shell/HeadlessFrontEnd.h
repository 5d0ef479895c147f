// The front end without a display: errors go to standard error, the question
// takes its default answer, and there is no icon, menu or dialog.
#pragma once

#include "shell/Shell.h"

namespace velmora::shell {

class THeadlessFrontEnd final : public TFrontEnd
{
public:
    // "Velmora Error: <text>" on standard error.
    void ShowError(std::string_view text) override;
    // No: running workers finish their requests.
    TAnswer AskTerminate() override { return TAnswer::No; }
    void AddTrayIcon(std::string_view, std::string_view) override {}
    void SetTooltip(std::string_view) override {}
    void SetIcon(std::string_view) override {}
    void SetPauseEntryText(std::string_view) override {}
    void RemoveTrayIcon() override {}
    void PopupMenu() override {}
    void ShowOptions() override {}
    void ShowAbout() override {}
};

} // namespace velmora::shell
