// The Deskhand executable: starts the UI toolkit and hands control to the application core.
#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Deskhand"));
    QApplication::setOrganizationName(QStringLiteral("Talvo"));
    return 0;
}
