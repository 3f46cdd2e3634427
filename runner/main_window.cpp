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

void MainWindow::closeEvent(QCloseEvent* event) {
    if (QWidget* root = centralWidget()) {
        QCloseEvent probe;
        QCoreApplication::sendEvent(root, &probe);
        if (!probe.isAccepted()) {
            event->ignore();
            return;
        }
    }
    QMainWindow::closeEvent(event);
}

}  // namespace deskhand
