/*
 * Turns the palette constants into what Qt widgets consume: colours, an application palette,
 * button style sheets, icons and pixmaps. Both icon shapes are painted in grid units and pass
 * through drawIcon, which scales them to the pixel size asked for. alertIcon and statusIcon draw
 * anew on each call, while statusIconPixmap looks in the application-wide QPixmapCache first, so
 * it belongs on the main thread.
 */
#include "core/ui/style.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPixmapCache>

namespace deskhand::ui {

QColor systemBlue() {
    return QColor(style::blue);
}
QColor systemRed() {
    return QColor(style::red);
}
QColor systemOrange() {
    return QColor(style::orange);
}
QColor systemGreen() {
    return QColor(style::green);
}
QColor lightRed() {
    return QColor(style::errorBoxBackground);
}
QColor secondaryText() {
    return QColor(style::secondaryText);
}
QColor errorText() {
    return QColor(style::errorText);
}
QColor warningText() {
    return QColor(style::warningText);
}
QColor successText() {
    return QColor(style::successText);
}

// HexRgb writes six digits and drops any alpha, so a translucent colour would come out opaque.
QString cssColour(QRgb colour) {
    return QColor(colour).name(QColor::HexRgb);
}

// Starts from the current palette, so roles not set here keep the platform's values. setColor
// without a group covers active, inactive and disabled alike.
void applyApplicationLook(QApplication& app) {
    QPalette palette = app.palette();
    palette.setColor(QPalette::Highlight, systemBlue());
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, systemBlue());
    app.setPalette(palette);
}

// Replaces the button's whole style sheet. Later rules win where several states match, so pressed
// must follow hover. The focus rule's 2px border takes its room from the padding (6 = 4 + 2, 16 =
// 14 + 2), which keeps the label from shifting when focus arrives.
void makeTinted(QAbstractButton* button) {
    button->setProperty("deskhandStyle", QStringLiteral("tinted"));
    button->setStyleSheet(
        QStringLiteral(
            "QAbstractButton { background-color: %1; color: white; border: none;"
            " border-radius: 6px; padding: 6px 16px; font-weight: 600; }"
            "QAbstractButton:hover { background-color: %2; }"
            "QAbstractButton:pressed { background-color: %3; }"
            "QAbstractButton:disabled { background-color: %4; color: %5; }"
            "QAbstractButton:focus { outline: none; border: 2px solid %6; padding: 4px 14px; }")
            .arg(cssColour(style::blue), cssColour(style::blueHover), cssColour(style::bluePressed),
                 cssColour(style::blueDisabled), cssColour(style::tintedDisabledLabel),
                 cssColour(style::focusRing)));
}

// The border is 2px in every state and merely transparent without focus, so the focus rule changes
// its colour and needs no padding of its own.
void makePlain(QAbstractButton* button) {
    button->setProperty("deskhandStyle", QStringLiteral("plain"));
    button->setStyleSheet(
        QStringLiteral(
            "QAbstractButton { background: transparent; color: %1; border: 2px solid transparent;"
            " border-radius: 6px; padding: 4px 14px; }"
            "QAbstractButton:hover { background-color: %2; }"
            "QAbstractButton:pressed { color: %3; }"
            "QAbstractButton:disabled { color: %4; }"
            "QAbstractButton:focus { outline: none; border: 2px solid %5; }")
            .arg(cssColour(style::blue), cssColour(style::plainHover),
                 cssColour(style::bluePressed), cssColour(style::plainDisabledLabel),
                 cssColour(style::focusRing)));
}

void setTextColour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    label->setPalette(palette);
}

namespace {

constexpr int kIconUnits = 64;  // the icons are drawn on a 64 x 64 grid, scaled to their size

void paintAlert(QPainter& painter, const QColor& colour) {
    QPainterPath triangle;
    triangle.moveTo(32, 4);
    triangle.lineTo(62, 58);
    triangle.lineTo(2, 58);
    triangle.closeSubpath();
    painter.fillPath(triangle, colour);
    // The 7-unit round cap turns the single point at y 49 into a disc from 45.5 to 52.5; the bar's
    // cap ends at 41.5, leaving a gap of 4.
    painter.setPen(QPen(Qt::white, 7, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(32, 22, 32, 38);
    painter.drawPoint(32, 49);
}

void paintDot(QPainter& painter, const QColor& colour) {
    // Without NoPen the painter's default black pen would outline the dot.
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(4, 4, 56, 56));
    painter.setPen(QPen(Qt::white, 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // drawPath also fills with the current brush, so it is cleared to leave the tick a pure
    // stroke.
    painter.setBrush(Qt::NoBrush);
    QPainterPath tick;
    tick.moveTo(19, 33);
    tick.lineTo(28, 42);
    tick.lineTo(45, 23);
    painter.drawPath(tick);
}

// A transparent square of side pixels with the grid scaled onto it.
template <class Paint>
QPixmap drawIcon(int side, qreal ratio, Paint paint) {
    QPixmap pixmap(side, side);
    // A new pixmap's contents are undefined until filled.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // At side 32 the factor is 0.5, so a 7-unit stroke becomes 3.5 pixels wide.
    painter.scale(qreal(side) / kIconUnits, qreal(side) / kIconUnits);
    paint(painter);
    painter.end();
    // Set only after painting: a painter opened on a pixmap with ratio 2 would apply that factor
    // on top of the grid scale and draw past the edges.
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

}  // namespace

// The paint callback may capture colour by reference because drawIcon runs it before returning.
QIcon alertIcon(const QColor& colour) {
    return QIcon(drawIcon(kIconUnits, 1.0, [&](QPainter& p) { paintAlert(p, colour); }));
}

QIcon statusIcon(const QColor& colour) {
    return QIcon(drawIcon(kIconUnits, 1.0, [&](QPainter& p) { paintDot(p, colour); }));
}

// size is in logical pixels: 20 at ratio 1.5 gives a 30-pixel square that displays as 20.
QPixmap statusIconPixmap(StatusIcon icon, int size, qreal devicePixelRatio) {
    // One entry per icon, size and ratio in the application's pixmap cache; should the cache
    // ever drop it, it is drawn again under the same key.
    const QString key = QStringLiteral("deskhand-status-%1-%2-%3")
                            .arg(static_cast<int>(icon))
                            .arg(size)
                            .arg(devicePixelRatio);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    const int side = qRound(size * devicePixelRatio);
    // There is no default, so a new enumerator needs its own case or pixmap stays null.
    switch (icon) {
        case StatusIcon::Warning:
            pixmap = drawIcon(side, devicePixelRatio,
                              [](QPainter& p) { paintAlert(p, QColor(style::orange)); });
            break;
        case StatusIcon::Error:
            pixmap = drawIcon(side, devicePixelRatio,
                              [](QPainter& p) { paintAlert(p, QColor(style::red)); });
            break;
        case StatusIcon::Connected:
            pixmap = drawIcon(side, devicePixelRatio,
                              [](QPainter& p) { paintDot(p, QColor(style::green)); });
            break;
    }
    // The result does not depend on the insert succeeding; QPixmap shares its data implicitly, so
    // the cached and returned copies hold the same pixels.
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

}  // namespace deskhand::ui
