// The desktop front end: the tray icon with its tooltip and menu, error and
// question boxes, and the two dialogs, on Qt Widgets. Menu entries and tray
// clicks become messages to the main window, so MainWndProc stays the one
// place that decides what they do. The message layer is served from Qt's
// event loop, also while a menu, box or dialog is open.
//
// The icon is made once a tray is there, at start or whenever one appears
// later (the panel may start after the program at login). In an XEmbed tray a
// right click opens the menu at the pointer and a double click opens Options;
// a StatusNotifierItem host shows the menu itself (it is exported over D-Bus)
// and its click opens Options.
//
// Linux trays send no messages while the pointer rests on the icon, so while
// the icon is shown the front end posts one such mouse message twice a
// second: MainWndProc's tooltip upkeep then follows every change within a
// second.
#pragma once

#include "shell/Shell.h"
#include "shell/TrayHost.h"

#include <functional>
#include <memory>
#include <string>

#include <QString>

class QAction;
class QObject;
class QMenu;
class QSocketNotifier;
class QSystemTrayIcon;
class QTimer;

namespace velmora::shell {

class TTrayFrontEnd final : public TFrontEnd
{
public:
    // How often the icon's upkeep message is posted.
    static constexpr int TickMilliseconds = 500;
    // How many ticks pass between two looks for a tray while none is there.
    static constexpr int TicksPerLook = 4;

    // `probe` tells which tray the desktop offers now.
    explicit TTrayFrontEnd(std::function<TTrayKind()> probe = &ProbeTray);
    ~TTrayFrontEnd() override;

    void ShowError(std::string_view text) override;
    TAnswer AskTerminate() override;
    void AddTrayIcon(std::string_view icon, std::string_view tooltip) override;
    void SetTooltip(std::string_view tooltip) override;
    void SetIcon(std::string_view icon) override;
    void SetPauseEntryText(std::string_view text) override;
    void RemoveTrayIcon() override;
    void PopupMenu() override;
    void ShowOptions() override;
    void ShowAbout() override;
    // Unsaved edits in Options are saved or dropped first, or Exit waits.
    [[nodiscard]] bool MayExit() override;

    // For tests.
    [[nodiscard]] QMenu* Menu() const { return menu_.get(); }
    // The icon, or nullptr while no tray has been seen.
    [[nodiscard]] QSystemTrayIcon* TrayIcon() const { return tray_.get(); }
    [[nodiscard]] TTrayKind Kind() const { return kind_; }
    [[nodiscard]] const std::string& IconName() const { return iconName_; }
    [[nodiscard]] const QString& Tooltip() const { return tooltip_; }
    // Looks for a tray now and makes the icon when one is there.
    void LookForTray();

private:
    QAction* AddCommand(const char* text, std::uint32_t command);
    void MakeIcon(TTrayKind kind);
    void Tick();

    std::function<TTrayKind()> probe_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::unique_ptr<QSocketNotifier> messages_;
    std::unique_ptr<QTimer> tick_;
    std::unique_ptr<QObject> watcherWatch_;
    QAction* pauseAction_ = nullptr;
    TTrayKind kind_ = TTrayKind::None;
    bool shown_ = false;
    int ticksToLook_ = 0;
    std::string iconName_;
    QString tooltip_;
};

} // namespace velmora::shell
