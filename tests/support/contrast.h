#pragma once

// Text contrast as WCAG 2 defines it: the relative luminance of a colour and the ratio of two,
// and the background a widget is really drawn on (read from the pixels of its window).
#include <QColor>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <cmath>

namespace deskhand::testing {

// Relative luminance of an sRGB colour, 0 (black) to 1 (white).
inline double relativeLuminance(const QColor& colour) {
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.red()) + 0.7152 * channel(colour.green()) +
           0.0722 * channel(colour.blue());
}

// The contrast ratio of two colours, 1 to 21, whichever is lighter.
inline double contrastRatio(const QColor& a, const QColor& b) {
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// WCAG AA for normal text.
inline constexpr double kMinimumTextContrast = 4.5;

// The colour most of the widget's area shows in a picture of its whole window: the background
// behind its text, whatever paints it (the window, a box's style sheet).
inline QColor drawnBackground(QWidget* widget) {
    QWidget* window = widget->window();
    const QImage image = window->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    const QRect area(widget->mapTo(window, QPoint(0, 0)) * ratio, widget->size() * ratio);
    QHash<QRgb, int> counts;
    QRgb most = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (!image.rect().contains(x, y))
                continue;
            const QRgb pixel = image.pixel(x, y);
            if (++counts[pixel] > counts.value(most))
                most = pixel;
        }
    }
    return QColor::fromRgb(most);
}

// The contrast of a label-like widget's text colour against what it is drawn on.
inline double textContrast(QWidget* widget) {
    return contrastRatio(widget->palette().color(QPalette::WindowText), drawnBackground(widget));
}

}  // namespace deskhand::testing
