#include "core/ui/style.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace deskhand::ui {

QColor systemBlue() {
    return QColor(0x00, 0x7A, 0xFF);
}
QColor systemRed() {
    return QColor(0xFF, 0x3B, 0x30);
}
QColor systemOrange() {
    return QColor(0xFF, 0x95, 0x00);
}
QColor systemGreen() {
    return QColor(0x34, 0xC7, 0x59);
}
QColor lightRed() {
    return QColor(0xFF, 0xEB, 0xEE);
}
QColor secondaryText() {
    return QColor(0x6E, 0x6E, 0x73);
}

void applyApplicationLook(QApplication& app) {
    QPalette palette = app.palette();
    palette.setColor(QPalette::Highlight, systemBlue());
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, systemBlue());
    app.setPalette(palette);
}

void makeTinted(QAbstractButton* button) {
    button->setProperty("deskhandStyle", QStringLiteral("tinted"));
    button->setStyleSheet(QStringLiteral(
        "QAbstractButton { background-color: #007AFF; color: white; border: none;"
        " border-radius: 6px; padding: 6px 16px; font-weight: 600; }"
        "QAbstractButton:hover { background-color: #1A88FF; }"
        "QAbstractButton:pressed { background-color: #0062CC; }"
        "QAbstractButton:disabled { background-color: #99CAFF; color: #F2F2F7; }"
        "QAbstractButton:focus { outline: none; border: 2px solid #7FBCFF; padding: 4px 14px; }"));
}

void makePlain(QAbstractButton* button) {
    button->setProperty("deskhandStyle", QStringLiteral("plain"));
    button->setStyleSheet(QStringLiteral(
        "QAbstractButton { background: transparent; color: #007AFF; border: 2px solid transparent;"
        " border-radius: 6px; padding: 4px 14px; }"
        "QAbstractButton:hover { background-color: #EAF3FF; }"
        "QAbstractButton:pressed { color: #0062CC; }"
        "QAbstractButton:disabled { color: #A6A6AB; }"
        "QAbstractButton:focus { outline: none; border: 2px solid #7FBCFF; }"));
}

void setTextColour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    label->setPalette(palette);
}

namespace {
constexpr int kIconPixels = 64;  // drawn large, scaled down by QIcon

QPixmap blankPixmap() {
    QPixmap pixmap(kIconPixels, kIconPixels);
    pixmap.fill(Qt::transparent);
    return pixmap;
}
}  // namespace

QIcon alertIcon(const QColor& colour) {
    QPixmap pixmap = blankPixmap();
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath triangle;
    triangle.moveTo(32, 4);
    triangle.lineTo(62, 58);
    triangle.lineTo(2, 58);
    triangle.closeSubpath();
    painter.fillPath(triangle, colour);
    painter.setPen(QPen(Qt::white, 7, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(32, 22, 32, 38);
    painter.drawPoint(32, 49);
    return QIcon(pixmap);
}

QIcon statusIcon(const QColor& colour) {
    QPixmap pixmap = blankPixmap();
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(4, 4, 56, 56));
    painter.setPen(QPen(Qt::white, 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    QPainterPath tick;
    tick.moveTo(19, 33);
    tick.lineTo(28, 42);
    tick.lineTo(45, 23);
    painter.drawPath(tick);
    return QIcon(pixmap);
}

}  // namespace deskhand::ui
