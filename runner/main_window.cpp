#include "runner/main_window.h"

#include <QCloseEvent>
#include <QCoreApplication>

namespace deskhand {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("Deskhand"));
    setMinimumSize(360, 480);
    resize(kWidth, kHeight);
}

bool MainWindow::rootAcceptsClose() {
    QWidget* root = centralWidget();
    if (!root)
        return true;
    QCloseEvent probe;
    QCoreApplication::sendEvent(root, &probe);
    return probe.isAccepted();
}

void MainWindow::bringForward() {
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    const AppShell::Close answer = m_shell ? m_shell->closeRequested() : AppShell::Close::Quit;
    switch (answer) {
        case AppShell::Close::Hide:
            event->ignore();
            hide();
            return;
        case AppShell::Close::Stay:
            event->ignore();
            return;
        case AppShell::Close::Quit:
            break;
    }
    // Quitting: the root may veto it (work on a page not yet kept, such as unpushed edits).
    if (m_shell ? !m_shell->confirmQuit() : !rootAcceptsClose()) {
        event->ignore();
        return;
    }
    event->accept();
    // The program ends with 0; nothing is saved on the way out. Queued: when the close is
    // itself part of a quit, that quit finishes first and this one finds nothing to do.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                              Qt::QueuedConnection);
}

}  // namespace deskhand
