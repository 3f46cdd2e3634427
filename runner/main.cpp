// The Deskhand executable: starts the UI toolkit, creates the main window, registers the
// plugins and hands over to the application core, which it loads at run time.
#include <QApplication>
#include <cstdio>
#include <string>

#include "core/app_entry.h"
#include "runner/app_delegate.h"
#include "runner/core_library.h"
#include "runner/main_window.h"
#include "runner/plugins.h"
#include "toolkit/method_channel.h"

namespace {

void printLine(const QString& text) {
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
    deskhand::installAppDelegate();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Deskhand"));
    QApplication::setOrganizationName(QStringLiteral("Talvo"));
    QApplication::setApplicationVersion(QStringLiteral(DESKHAND_VERSION));
    QApplication::setQuitOnLastWindowClosed(true);

    // The core first: without it there is nothing to show, and nothing has been started yet.
    QString error;
    const auto core = deskhand::loadCoreLibrary(deskhand::coreLibraryPath(), error);
    if (!core) {
        printLine(QStringLiteral("Deskhand cannot start: %1.").arg(error));
        return 3;
    }

    deskhand::MainWindow window;

    // Every plugin is registered before the core's main routine can call one.
    toolkit::PluginRegistry registry(toolkit::Messenger::shared());
    std::string backend;
    deskhand::registerPlugins(registry, backend);
    printLine(QStringLiteral("Host bridge backend: %1").arg(QString::fromStdString(backend)));

    const deskhand::AppHost host{deskhand::AppHost::kVersion, &window};
    if (const int status = core->entry(&host); status != 0) {
        printLine(QStringLiteral("Deskhand cannot start: the application core %1 refused to "
                                 "start (status %2).")
                      .arg(core->path)
                      .arg(status));
        return 3;
    }

    window.show();
    // Closing the window ends the loop with 0; nothing is saved on the way out.
    return app.exec();
}
