#pragma once

#include <QColor>
#include <QIcon>
#include <QPalette>

class QAbstractButton;
class QApplication;
class QLabel;
class QWidget;

namespace deskhand::ui {

// The macOS system colours the screens use, by value, so they look the same on every platform.
QColor systemBlue();    // #007AFF, the primary colour
QColor systemRed();     // #FF3B30, errors
QColor systemOrange();  // #FF9500, warnings
QColor systemGreen();   // #34C759, a connected keypad
QColor lightRed();      // #FFEBEE, the background of an error box
QColor secondaryText();

// The application element's look: the system blue as primary (highlight, links, tinted
// buttons) on the platform's own style. Installed once on the application.
void applyApplicationLook(QApplication& app);

// Button styles: tinted (the emphasised action: blue fill, white label) and plain (borderless,
// blue label). Both keep a visible focus ring so keyboard users see where they are.
void makeTinted(QAbstractButton* button);
void makePlain(QAbstractButton* button);

// Shows text in colour on a label (for status and error lines).
void setTextColour(QLabel* label, const QColor& colour);

// Icons drawn by the program: an alert triangle and a filled status dot, in a colour.
QIcon alertIcon(const QColor& colour);
QIcon statusIcon(const QColor& colour);

}  // namespace deskhand::ui
