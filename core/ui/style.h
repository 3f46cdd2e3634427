#pragma once

#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QPixmap>
#include <QRgb>
#include <QString>

class QAbstractButton;
class QApplication;
class QLabel;
class QWidget;

// The palette: every colour the program draws is named here, once, and nowhere else in core/
// (tests/layering/layering.cmake looks for colour literals elsewhere).
namespace deskhand::ui::style {

// The macOS system colours, by value, so the screens look the same on every platform.
inline constexpr QRgb blue = qRgb(0x00, 0x7A, 0xFF);    // the primary colour
inline constexpr QRgb red = qRgb(0xFF, 0x3B, 0x30);     // errors: icons, borders, marks
inline constexpr QRgb orange = qRgb(0xFF, 0x95, 0x00);  // warnings: icons
inline constexpr QRgb green = qRgb(0x34, 0xC7, 0x59);   // a connected keypad: icons

// Status texts: the same hues, dark enough to read (at least 4.5:1, WCAG AA) on the window's
// light background and in the error box.
inline constexpr QRgb errorText = qRgb(0xD3, 0x0B, 0x00);
inline constexpr QRgb warningText = qRgb(0x99, 0x59, 0x00);
inline constexpr QRgb successText = qRgb(0x1F, 0x78, 0x36);
inline constexpr QRgb secondaryText = qRgb(0x69, 0x69, 0x6E);  // descriptions, quiet statuses

inline constexpr QRgb errorBoxBackground = qRgb(0xFF, 0xEB, 0xEE);
inline constexpr QRgb rule = qRgb(0xD1, 0xD1, 0xD6);      // separator lines
inline constexpr QRgb activity = qRgb(0x8E, 0x8E, 0x93);  // the activity indicator's spokes

// Buttons.
inline constexpr QRgb blueHover = qRgb(0x1A, 0x88, 0xFF);
inline constexpr QRgb bluePressed = qRgb(0x00, 0x62, 0xCC);
inline constexpr QRgb blueDisabled = qRgb(0x99, 0xCA, 0xFF);
inline constexpr QRgb tintedDisabledLabel = qRgb(0xF2, 0xF2, 0xF7);
inline constexpr QRgb plainHover = qRgb(0xEA, 0xF3, 0xFF);
inline constexpr QRgb plainDisabledLabel = qRgb(0xA6, 0xA6, 0xAB);
inline constexpr QRgb focusRing = qRgb(0x7F, 0xBC, 0xFF);

// Text fields.
inline constexpr QRgb fieldBorder = qRgb(0xC7, 0xC7, 0xCC);
inline constexpr QRgb fieldText = qRgb(0x1C, 0x1C, 0x1E);
inline constexpr QRgb fieldDisabledBackground = qRgb(0xF2, 0xF2, 0xF7);
inline constexpr QRgb fieldDisabledText = qRgb(0x8E, 0x8E, 0x93);

// The YAML editor's dark theme.
namespace editor {
inline constexpr QRgb background = qRgb(0x1E, 0x1E, 0x1E);
inline constexpr QRgb text = qRgb(0xD4, 0xD4, 0xD4);
inline constexpr QRgb gutter = qRgb(0x25, 0x25, 0x26);
inline constexpr QRgb gutterText = qRgb(0x85, 0x85, 0x85);
inline constexpr QRgb caret = qRgb(0xAE, 0xAF, 0xAD);
inline constexpr QRgb caretLine = qRgb(0x2A, 0x2D, 0x2E);
inline constexpr QRgb selection = qRgb(0x26, 0x4F, 0x78);
inline constexpr QRgb comment = qRgb(0x6A, 0x99, 0x55);
inline constexpr QRgb identifier = qRgb(0x9C, 0xDC, 0xFE);
inline constexpr QRgb keyword = qRgb(0x56, 0x9C, 0xD6);
inline constexpr QRgb number = qRgb(0xB5, 0xCE, 0xA8);
inline constexpr QRgb reference = qRgb(0xC5, 0x86, 0xC0);  // references and document markers
inline constexpr QRgb blockMarker = qRgb(0xD7, 0xBA, 0x7D);
inline constexpr QRgb operatorText = qRgb(0xD4, 0xD4, 0xD4);
inline constexpr QRgb errorMarkerText = qRgb(0xFF, 0xFF, 0xFF);
inline constexpr QRgb errorMarkerBackground = qRgb(0xA1, 0x26, 0x0D);
}  // namespace editor

}  // namespace deskhand::ui::style

namespace deskhand::ui {

// The palette's colours as QColor.
QColor systemBlue();    // the primary colour
QColor systemRed();     // error icons and borders
QColor systemOrange();  // warning icons
QColor systemGreen();   // a connected keypad's icon
QColor lightRed();      // the background of an error box
QColor secondaryText();
// Status texts in the hue of their icon, readable on the light background.
QColor errorText();
QColor warningText();
QColor successText();

// A palette colour as a style sheet writes it ("#007aff").
QString cssColour(QRgb colour);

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

// The status icons the screens show, each drawn once per size and device pixel ratio and then
// reused (the same QPixmap, so a label showing it again holds the same pixels).
enum class StatusIcon {
    Warning,    // orange alert triangle
    Error,      // red alert triangle
    Connected,  // green dot with a tick
};
QPixmap statusIconPixmap(StatusIcon icon, int size, qreal devicePixelRatio);

}  // namespace deskhand::ui
