/*
 * Tells which tray the session offers, trying the session bus before the X server, and watches the
 * bus for a StatusNotifierWatcher coming up. The bus check reads the watcher's
 * IsStatusNotifierHostRegistered property through a blocking Properties.Get call. Only when that
 * yields false does ProbeTray ask the X server who owns the tray selection of the screen named by
 * DISPLAY. Any failure on either path, from a missing connection to an absent reply, counts as no
 * tray of that kind.
 */
#include "shell/TrayHost.h"

#include <cstdlib>
#include <string>
#include <xcb/xcb.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>

namespace velmora::shell {

namespace {

const QString WatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString WatcherPath = QStringLiteral("/StatusNotifierWatcher");
// Caps the blocking property call: a watcher that never answers stalls the probe for one second
// and then counts as no host.
constexpr int BusTimeoutMilliseconds = 1000;

// True when the session's StatusNotifierWatcher has a host registered.
bool StatusNotifierHostRegistered()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.interface() == nullptr)
        return false;
    // Asking the bus first means a session without a watcher gets no blocking call at all.
    if (!bus.interface()->isServiceRegistered(WatcherService))
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        WatcherService, WatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    // Properties.Get takes the interface name and then the property name; the watcher's interface
    // carries the same name as its service.
    call << WatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    const QDBusMessage reply = bus.call(call, QDBus::Block, BusTimeoutMilliseconds);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

// True when the X screen's tray selection "_NET_SYSTEM_TRAY_S<screen>" has an
// owner: the notification area that embeds icons.
bool XEmbedTrayOwned()
{
    auto* x11 = qGuiApp == nullptr ? nullptr
                                   : qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr)
        return false;
    xcb_connection_t* connection = x11->connection();
    int screen = 0;
    char* host = nullptr;
    int display = 0;
    // Parses the DISPLAY environment variable for the screen number; when parsing fails the screen
    // stays 0, and host is freed only after a successful parse.
    if (xcb_parse_display(nullptr, &host, &display, &screen) != 0)
        std::free(host);
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(name.size()), name.c_str()),
        nullptr);
    if (atom == nullptr)
        return false;
    const xcb_atom_t selection = atom->atom;
    std::free(atom);
    if (selection == XCB_ATOM_NONE)
        return false; // nobody ever asked for it: no tray
    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, selection), nullptr);
    if (owner == nullptr)
        return false;
    const bool owned = owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
    return owned;
}

} // namespace

std::unique_ptr<QObject> WatchStatusNotifierWatcher(std::function<void()> started)
{
    auto watch = std::make_unique<QDBusServiceWatcher>(
        WatcherService, QDBusConnection::sessionBus(), QDBusServiceWatcher::WatchForRegistration);
    QObject::connect(watch.get(), &QDBusServiceWatcher::serviceRegistered, watch.get(),
                     [started = std::move(started)] { started(); });
    return watch;
}

TTrayKind ProbeTray()
{
    if (StatusNotifierHostRegistered())
        return TTrayKind::StatusNotifier;
    if (XEmbedTrayOwned())
        return TTrayKind::XEmbed;
    return TTrayKind::None;
}

} // namespace velmora::shell
