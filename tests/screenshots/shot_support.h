#pragma once

#include <QString>

class QWidget;

namespace deskhand::shots {

// The folder the PNGs go to (the program's first argument; "." when none was given).
QString outputFolder();
void setOutputFolder(const QString& folder);

// Lays out and paints widget at size w x h (shown off screen), processes pending events, and
// writes it to <outputFolder>/<name>.png. Returns false and prints why when the file could not
// be written.
bool save(QWidget& widget, const QString& name, int w = 480, int h = 640);

}  // namespace deskhand::shots
