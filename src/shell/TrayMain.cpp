#include "shell/TrayMain.h"

#include "shell/Icons.h"
#include "shell/MessageBoxes.h"
#include "shell/Shell.h"
#include "shell/TrayFrontEnd.h"

#include <QApplication>

namespace {

int RunQtLoop()
{
    return QApplication::exec();
}

// The one QApplication of the process; it lives until the process ends
// (ShutDown never returns here). `argc` must outlive it.
QApplication& Application(int& argc, char** argv)
{
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return *existing;
    auto* application = new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setWindowIcon(velmora::shell::ProgramIcon("MAINICON"));
    return *application;
}

} // namespace

extern "C" bool VelmoraRunTrayShell(int* argc, char** argv, void (*onListening)())
{
    using namespace velmora::shell;
    (void)Application(*argc, argv);
    // Platforms without a screen to show a tray on: serve headless instead.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return false;
    // Without a tray yet the server runs all the same; the icon shows when
    // one appears.
    static TTrayFrontEnd frontEnd;
    RunShell(frontEnd, onListening, &RunQtLoop);
}

extern "C" void velmora_tray_show_error(const char* text)
{
    static int argc = 1;
    static char name[] = "velmora";
    static char* argv[] = {name, nullptr};
    (void)Application(argc, argv);
    velmora::shell::ShowErrorBox(text != nullptr ? text : "");
}
