// Which system tray the desktop offers right now. Linux trays come in two
// kinds: a StatusNotifierItem host on the session bus (KDE Plasma, GNOME with
// the AppIndicator extension, waybar, recent Xfce panels) and an XEmbed
// notification area on X11 (older panels, trayer).
//
// Qt chooses between the two once, when a tray icon is made: the D-Bus item
// when a StatusNotifierItem host is registered at that moment, else the XEmbed
// icon, and it keeps that choice for the life of the process. So the icon is
// made only once a tray is there, and this probe asks the same question Qt
// asks, so the front end knows which of the two it got.
#pragma once

#include <functional>
#include <memory>

class QObject;

namespace velmora::shell {

enum class TTrayKind
{
    None,
    XEmbed,
    StatusNotifier
};

// The tray of the session: a StatusNotifierItem host when one is registered
// with the session's watcher, else an XEmbed tray when the X display has one.
// Needs the QGuiApplication.
[[nodiscard]] TTrayKind ProbeTray();

// Calls `started` each time a StatusNotifierWatcher takes its name on the
// session bus (a panel restarted it), for as long as the returned object
// lives. The new watcher knows no items: they have to announce themselves
// again.
[[nodiscard]] std::unique_ptr<QObject> WatchStatusNotifierWatcher(std::function<void()> started);

} // namespace velmora::shell
