// The application core's entry point: the one symbol the runner looks up after loading the
// library. It runs the core's main routine, whose last step builds the root in the main window.
#include <QApplication>
#include <QCoreApplication>
#include <QMainWindow>
#include <QPointer>
#include <cstdio>

#include "core/app_entry.h"
#include "core/platform/logs.h"
#include "core/platform/scheduler.h"
#include "core/startup/app_root.h"
#include "core/startup/background_shell.h"
#include "core/startup/settings.h"
#include "core/startup/startup.h"

namespace deskhand {
namespace {

Task<> runCore(QPointer<QMainWindow> window, AppWindowHooks* windowHooks) {
    const Settings settings = Settings::load();
    StartupHooks hooks;
    hooks.settings = settings;
    hooks.showRoot = [window, windowHooks, settings] {
        if (!window)
            return;
        auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
        if (app)
            AppRoot::applyApplicationElement(*app);
        window->setWindowTitle(QString::fromUtf8(AppRoot::kTitle));
        auto* root = new AppRoot(AppRoot::Options{settings.legalUrl, settings.docsUrl},
                                 Scheduler::instance());
        window->setCentralWidget(root);
        // The tray icon, closing the window, the login item: a child of the window.
        BackgroundShell::Options options;
        options.keepRunningOnClose = settings.keepRunningOnClose;
        options.notifications = settings.notifications;
        auto* shell =
            new BackgroundShell(*window, *root, Scheduler::instance(), std::move(options));
        if (windowHooks)
            windowHooks->setShell(shell);
    };
    const int status = co_await coreMain(std::move(hooks));
    if (status != 0) {
        // The root was never shown: the window stays empty, so the program ends with the
        // routine's status rather than leaving the user in front of nothing. Queued, so it
        // also works when the routine failed before the event loop started.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [status] { QCoreApplication::exit(status); },
            Qt::QueuedConnection);
    }
}

}  // namespace
}  // namespace deskhand

extern "C" __attribute__((visibility("default"))) int deskhand_app_main(
    const deskhand::AppHost* host) {
    if (!host || host->version != deskhand::AppHost::kVersion || !host->window) {
        std::fprintf(stderr,
                     "Deskhand: the application core cannot serve this runner "
                     "(host interface version mismatch)\n");
        return 2;
    }
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        std::fprintf(stderr, "Deskhand: the application core needs a QApplication\n");
        return 2;
    }
    // Runs to its end on the event loop by itself.
    deskhand::runCore(QPointer<QMainWindow>(host->window), host->hooks);
    return 0;
}
