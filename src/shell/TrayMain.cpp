#include "shell/TrayMain.h"

#include "shell/Shell.h"
#include "shell/TrayFrontEnd.h"

#include <QApplication>
#include <QSystemTrayIcon>

namespace {

int RunQtLoop()
{
    return QApplication::exec();
}

} // namespace

extern "C" bool VelmoraRunTrayShell(int* argc, char** argv, void (*onListening)())
{
    using namespace velmora::shell;
    // Lives until the process ends: ShutDown never returns here.
    [[maybe_unused]] static auto* application = new QApplication(*argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return false; // no tray: serve headless rather than not at all
    static TTrayFrontEnd frontEnd;
    RunShell(frontEnd, onListening, &RunQtLoop);
}
