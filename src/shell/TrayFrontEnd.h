// The desktop front end: the tray icon with its tooltip and menu, error and
// question boxes, and the two dialogs, on Qt Widgets. Menu entries and tray
// clicks become messages to the main window, so MainWndProc stays the one
// place that decides what they do. The message layer is served from Qt's
// event loop, also while a menu, box or dialog is open.
#pragma once

#include "shell/Shell.h"

#include <memory>

class QAction;
class QMenu;
class QSocketNotifier;
class QSystemTrayIcon;

namespace velmora::shell {

class TTrayFrontEnd final : public TFrontEnd
{
public:
    TTrayFrontEnd();
    ~TTrayFrontEnd() override;

    void ShowError(std::string_view text) override;
    Answer AskTerminate() override;
    void AddTrayIcon(std::string_view icon, std::string_view tooltip) override;
    void SetTooltip(std::string_view tooltip) override;
    void SetIcon(std::string_view icon) override;
    void SetPauseEntryText(std::string_view text) override;
    void RemoveTrayIcon() override;
    void PopupMenu() override;
    void ShowOptions() override;
    void ShowAbout() override;

    // For tests.
    [[nodiscard]] QMenu* Menu() const { return menu_.get(); }
    [[nodiscard]] QSystemTrayIcon* TrayIcon() const { return tray_.get(); }
    [[nodiscard]] const std::string& IconName() const { return iconName_; }

private:
    QAction* AddCommand(const char* text, std::uint32_t command);

    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::unique_ptr<QSocketNotifier> messages_;
    QAction* pauseAction_ = nullptr;
    std::string iconName_;
};

} // namespace velmora::shell
