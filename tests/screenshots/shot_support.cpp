/*
 * Grabs a widget into a PNG under one process-wide folder, which setOutputFolder replaces and
 * creates and save reads for each picture.
 */
#include "tests/screenshots/shot_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>
#include <cstdio>

namespace deskhand::shots {

namespace {
QString& folder() {
    static QString f = QStringLiteral(".");
    return f;
}
}  // namespace

QString outputFolder() {
    return folder();
}

void setOutputFolder(const QString& f) {
    folder() = f;
    QDir().mkpath(f);
}

bool save(QWidget& widget, const QString& name, int w, int h) {
    widget.resize(w, h);
    widget.show();
    // Resizing and showing can leave layout and paint events queued, and handling one may post
    // another, hence several passes before the grab.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    const QString path = QDir(folder()).filePath(name + QStringLiteral(".png"));
    if (!widget.grab().save(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("wrote %s\n", qPrintable(path));
    return true;
}

}  // namespace deskhand::shots
