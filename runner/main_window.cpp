#include "runner/main_window.h"

namespace deskhand {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("Deskhand"));
    setMinimumSize(360, 480);
    resize(kWidth, kHeight);
}

}  // namespace deskhand
