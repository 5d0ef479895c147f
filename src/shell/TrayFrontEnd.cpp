#include "shell/TrayFrontEnd.h"

#include "platform/MessageLayer.h"
#include "shell/Dialogs.h"
#include "shell/Icons.h"

#include <string>

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QSystemTrayIcon>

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

TTrayFrontEnd::TTrayFrontEnd()
    : menu_(std::make_unique<QMenu>()), tray_(std::make_unique<QSystemTrayIcon>())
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

    QObject::connect(tray_.get(), &QSystemTrayIcon::activated,
                     [](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::DoubleClick)
                             PostToMainWindow(TrayCallbackMessage, 0, MouseLeftDoubleClick);
                         else if (reason == QSystemTrayIcon::Context)
                             PostToMainWindow(TrayCallbackMessage, 0, MouseRightButtonDown);
                     });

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

void TTrayFrontEnd::ShowError(std::string_view text)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Velmora Error"), Qs(text),
                    QMessageBox::Ok);
    box.exec();
}

Answer TTrayFrontEnd::AskTerminate()
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Velmora Pause"),
                    QStringLiteral("Terminate active Connections"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::Cancel);
    switch (box.exec()) {
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    default:
        return Answer::Cancel;
    }
}

void TTrayFrontEnd::AddTrayIcon(std::string_view icon, std::string_view tooltip)
{
    SetIcon(icon);
    SetTooltip(tooltip);
    tray_->show();
}

void TTrayFrontEnd::SetTooltip(std::string_view tooltip)
{
    tray_->setToolTip(Qs(tooltip));
}

void TTrayFrontEnd::SetIcon(std::string_view icon)
{
    iconName_ = std::string(icon);
    tray_->setIcon(ProgramIcon(icon));
}

void TTrayFrontEnd::SetPauseEntryText(std::string_view text)
{
    pauseAction_->setText(Qs(text));
}

void TTrayFrontEnd::RemoveTrayIcon()
{
    tray_->hide();
}

void TTrayFrontEnd::PopupMenu()
{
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

} // namespace velmora::shell
