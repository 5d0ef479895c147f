#include "shell/TrayFrontEnd.h"

#include "platform/MessageLayer.h"
#include "shell/Dialogs.h"
#include "shell/Icons.h"
#include "shell/MessageBoxes.h"

#include <string>

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>

namespace velmora::shell {

namespace {

QString Qs(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void PostToMainWindow(std::uint32_t message, std::uintptr_t first, std::intptr_t second)
{
    platform::PostMessage(Shell().MainWnd, message, first, second);
}

} // namespace

TTrayFrontEnd::TTrayFrontEnd(std::function<TTrayKind()> probe)
    : probe_(std::move(probe)), menu_(std::make_unique<QMenu>()), tick_(std::make_unique<QTimer>())
{
    QAction* options = AddCommand("&Options", CmdOptions);
    QFont bold = options->font();
    bold.setBold(true);
    options->setFont(bold);
    menu_->setDefaultAction(options);
    pauseAction_ = AddCommand("&Pause", CmdPauseResume);
    AddCommand("E&xit", CmdExit);
    menu_->addSeparator();
    AddCommand("&About", CmdAbout);

    tick_->setInterval(TickMilliseconds);
    QObject::connect(tick_.get(), &QTimer::timeout, [this] { Tick(); });

    // Serve the message layer from Qt's loop: forwarded worker calls,
    // socket events and the timer keep running while a menu or box is open.
    messages_ =
        std::make_unique<QSocketNotifier>(platform::WakeDescriptor(), QSocketNotifier::Read);
    QObject::connect(messages_.get(), &QSocketNotifier::activated, [] {
        while (platform::PumpOneMessage()) {
        }
    });
}

TTrayFrontEnd::~TTrayFrontEnd() = default;

QAction* TTrayFrontEnd::AddCommand(const char* text, std::uint32_t command)
{
    QAction* action = menu_->addAction(QString::fromUtf8(text));
    QObject::connect(action, &QAction::triggered,
                     [command] { PostToMainWindow(platform::WmCommand, command, 0); });
    return action;
}

void TTrayFrontEnd::LookForTray()
{
    if (!shown_ || tray_ != nullptr)
        return;
    const TTrayKind kind = probe_();
    if (kind != TTrayKind::None)
        MakeIcon(kind);
}

void TTrayFrontEnd::MakeIcon(TTrayKind kind)
{
    // Qt takes the D-Bus item exactly when a StatusNotifierItem host is
    // registered now, which is what the probe has just seen.
    kind_ = kind;
    tray_ = std::make_unique<QSystemTrayIcon>();
    tray_->setIcon(ProgramIcon(iconName_));
    tray_->setToolTip(tooltip_);
    if (kind == TTrayKind::StatusNotifier) {
        // The host shows the menu: it is exported over D-Bus. Setting it for
        // an XEmbed icon would make Qt open it on a right click as well as
        // MainWndProc, so there it stays unset.
        tray_->setContextMenu(menu_.get());
        // A restarted watcher knows no items, and Qt does not tell it about
        // the icon again: a new icon registers itself.
        if (watcherWatch_ == nullptr) {
            watcherWatch_ = WatchStatusNotifierWatcher([this] {
                if (tray_ == nullptr || !shown_)
                    return;
                tray_.reset();
                MakeIcon(TTrayKind::StatusNotifier);
            });
        }
    }
    QObject::connect(tray_.get(), &QSystemTrayIcon::activated,
                     [kind](QSystemTrayIcon::ActivationReason reason) {
                         switch (reason) {
                         case QSystemTrayIcon::DoubleClick:
                             PostToMainWindow(TrayCallbackMessage, 0, MouseLeftDoubleClick);
                             break;
                         case QSystemTrayIcon::Trigger:
                             // A host's Activate: its click stands for the
                             // double click. An XEmbed single click does
                             // nothing.
                             if (kind == TTrayKind::StatusNotifier)
                                 PostToMainWindow(TrayCallbackMessage, 0, MouseLeftDoubleClick);
                             break;
                         case QSystemTrayIcon::Context:
                             PostToMainWindow(TrayCallbackMessage, 0, MouseRightButtonDown);
                             break;
                         default:
                             break;
                         }
                     });
    tray_->show();
    // The tooltip catches up at once, not only at the next tick.
    PostToMainWindow(TrayCallbackMessage, 0, MouseMove);
}

void TTrayFrontEnd::Tick()
{
    if (tray_ != nullptr) {
        PostToMainWindow(TrayCallbackMessage, 0, MouseMove);
        return;
    }
    // Without a tray (a desktop may have none at all) a look every two
    // seconds is enough.
    if (--ticksToLook_ > 0)
        return;
    ticksToLook_ = TicksPerLook;
    LookForTray();
}

void TTrayFrontEnd::ShowError(std::string_view text)
{
    ShowErrorBox(text);
}

TAnswer TTrayFrontEnd::AskTerminate()
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Velmora Pause"),
                    QStringLiteral("Terminate active Connections"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    box.setObjectName(QStringLiteral("PauseBox"));
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::Cancel);
    switch (RunBox(box)) {
    case QMessageBox::Yes:
        return TAnswer::Yes;
    case QMessageBox::No:
        return TAnswer::No;
    default:
        return TAnswer::Cancel;
    }
}

void TTrayFrontEnd::AddTrayIcon(std::string_view icon, std::string_view tooltip)
{
    iconName_ = std::string(icon);
    tooltip_ = Qs(tooltip);
    shown_ = true;
    if (tray_ != nullptr)
        tray_->show();
    else
        LookForTray();
    tick_->start();
}

void TTrayFrontEnd::SetTooltip(std::string_view tooltip)
{
    tooltip_ = Qs(tooltip);
    if (tray_ != nullptr)
        tray_->setToolTip(tooltip_);
}

void TTrayFrontEnd::SetIcon(std::string_view icon)
{
    iconName_ = std::string(icon);
    if (tray_ != nullptr)
        tray_->setIcon(ProgramIcon(icon));
    // A new icon comes with a new state word: the next message rebuilds the
    // tooltip, so send one now.
    if (shown_)
        PostToMainWindow(TrayCallbackMessage, 0, MouseMove);
}

void TTrayFrontEnd::SetPauseEntryText(std::string_view text)
{
    pauseAction_->setText(Qs(text));
}

void TTrayFrontEnd::RemoveTrayIcon()
{
    shown_ = false;
    tick_->stop();
    if (tray_ != nullptr)
        tray_->hide();
}

void TTrayFrontEnd::PopupMenu()
{
    // One menu at a time, however the click was reported.
    if (menu_->isVisible())
        return;
    // Right edge at the pointer.
    QPoint at = QCursor::pos();
    at.rx() -= menu_->sizeHint().width();
    menu_->popup(at);
}

void TTrayFrontEnd::ShowOptions()
{
    shell::ShowOptions();
}

void TTrayFrontEnd::ShowAbout()
{
    shell::ShowAbout();
}

bool TTrayFrontEnd::MayExit()
{
    return OptionsAllowExit();
}

} // namespace velmora::shell
