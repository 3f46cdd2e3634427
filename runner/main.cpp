// The Deskhand executable: starts the UI toolkit, creates the main window, registers the
// plugins and hands over to the application core, which it loads at run time.
#include <QApplication>
#include <QSystemTrayIcon>
#include <cstdio>
#include <string>

#include "core/app_entry.h"
#include "runner/app_delegate.h"
#include "runner/command_line.h"
#include "runner/core_library.h"
#include "runner/main_window.h"
#include "runner/plugins.h"
#include "runner/single_instance.h"
#include "toolkit/method_channel.h"

namespace {

void printLine(const QString& text) {
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

// Prints what the command line asked for; the status to exit with.
int finishCommandLine(const deskhand::CommandLine& commandLine) {
    if (!commandLine.output.isEmpty()) {
        std::fputs(commandLine.output.toLocal8Bit().constData(), stdout);
        std::fflush(stdout);
    }
    if (!commandLine.error.isEmpty()) {
        std::fputs(commandLine.error.toLocal8Bit().constData(), stderr);
        std::fflush(stderr);
    }
    return commandLine.exitStatus;
}

}  // namespace

int main(int argc, char** argv) {
    const QString version = QStringLiteral(DESKHAND_VERSION);
    // --help and --version answer before anything needs a display. When the line also holds
    // Qt's own options this first reading fails, and the one below (after Qt took its
    // options) answers instead.
    if (const auto early = deskhand::parseCommandLine(deskhand::argumentsOf(argc, argv), version);
        early.exitNow && early.exitStatus == 0)
        return finishCommandLine(early);

    // One Deskhand per user session: a later start hands its arguments to the running one,
    // which shows its window, and ends before it opens the display or any bus.
    deskhand::SingleInstance instance;
    switch (instance.claim(deskhand::argumentsOf(argc, argv))) {
        case deskhand::SingleInstance::Role::Primary:
            break;
        case deskhand::SingleInstance::Role::Secondary:
            printLine(QStringLiteral("Deskhand is already running (process %1); its window is "
                                     "shown.")
                          .arg(instance.holder()));
            return 0;
        case deskhand::SingleInstance::Role::Unreachable:
            printLine(QStringLiteral("Deskhand cannot start: another Deskhand (process %1) holds "
                                     "%2 but does not answer.")
                          .arg(instance.holder())
                          .arg(instance.lockPath()));
            return 1;
    }

    deskhand::installAppDelegate();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Deskhand"));
    QApplication::setOrganizationName(QStringLiteral("Talvo"));
    QApplication::setApplicationVersion(version);
    // The window decides on closing whether the program ends (it may stay in the tray).
    QApplication::setQuitOnLastWindowClosed(false);

    const deskhand::CommandLine commandLine =
        deskhand::parseCommandLine(QCoreApplication::arguments(), version);
    if (commandLine.exitNow)
        return finishCommandLine(commandLine);

    // The core first: without it there is nothing to show, and nothing has been started yet.
    QString error;
    const auto core = deskhand::loadCoreLibrary(deskhand::coreLibraryPath(), error);
    if (!core) {
        printLine(QStringLiteral("Deskhand cannot start: %1.").arg(error));
        return 3;
    }

    deskhand::MainWindow window;
    instance.listen();
    instance.setActivationHandler([&window](const QStringList&) { window.bringForward(); });

    // Every plugin is registered before the core's main routine can call one.
    toolkit::PluginRegistry registry(toolkit::Messenger::shared());
    std::string backend;
    deskhand::registerPlugins(registry, backend);
    printLine(QStringLiteral("Host bridge backend: %1").arg(QString::fromStdString(backend)));

    const deskhand::AppHost host{deskhand::AppHost::kVersion, &window, &window};
    if (const int status = core->entry(&host); status != 0) {
        printLine(QStringLiteral("Deskhand cannot start: the application core %1 refused to "
                                 "start (status %2).")
                      .arg(core->path)
                      .arg(status));
        return 3;
    }

    // A start with --hidden (at login) leaves the window to the tray icon, when there is one.
    if (!commandLine.hidden || !QSystemTrayIcon::isSystemTrayAvailable())
        window.show();
    // Quitting (the window closed for good, the tray's "Quit Deskhand", Ctrl+Q) ends the loop
    // with 0; nothing is saved on the way out.
    const int status = app.exec();
    window.setShell(nullptr);
    return status;
}
