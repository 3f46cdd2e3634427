/*
 * Draws a ring of spokes that fade out behind a moving lead spoke. Showing the widget starts a
 * repeating timer and hiding it stops the timer; each tick advances m_step and requests a repaint,
 * and paintEvent works out the spokes' opacity from m_step alone.
 */
#include "core/ui/activity_indicator.h"

#include <QPainter>
#include <QTimer>

#include "core/ui/style.h"

namespace deskhand::ui {

namespace {
constexpr int kSpokes = 12;
// Twelve steps of 80 ms make one turn in 960 ms.
constexpr int kFrameMs = 80;
}  // namespace

ActivityIndicator::ActivityIndicator(int radius, QWidget* parent)
    : QWidget(parent),
      m_radius(radius),
      m_colour(QColor(style::activity)),
      m_timer(new QTimer(this)) {
    setObjectName(QStringLiteral("ActivityIndicator"));
    setAccessibleName(QStringLiteral("In progress"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_timer->setInterval(kFrameMs);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % kSpokes;
        update();
    });
}

void ActivityIndicator::setColour(const QColor& colour) {
    m_colour = colour;
    update();
}

bool ActivityIndicator::isAnimating() const {
    return m_timer->isActive();
}

QSize ActivityIndicator::sizeHint() const {
    return QSize(2 * m_radius + 2, 2 * m_radius + 2);
}

void ActivityIndicator::showEvent(QShowEvent*) {
    m_timer->start();
}

void ActivityIndicator::hideEvent(QHideEvent*) {
    m_timer->stop();
}

void ActivityIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    const qreal outer = m_radius;
    const qreal inner = m_radius * 0.45;
    // Small radii meet the floor: 8 gives 1.44, raised to 1.5, while 10 gives 1.8.
    const qreal thickness = qMax<qreal>(1.5, m_radius * 0.18);
    for (int i = 0; i < kSpokes; ++i) {
        // The spoke at the current step is darkest; the ones behind it fade out.
        const int age = (m_step - i + kSpokes) % kSpokes;
        QColor c = m_colour;
        // Runs from 1.0 at age 0 down to 0.25 at age 11, replacing any alpha m_colour had.
        c.setAlphaF(1.0 - 0.75 * age / (kSpokes - 1));
        painter.setPen(QPen(c, thickness, Qt::SolidLine, Qt::RoundCap));
        painter.save();
        painter.rotate(360.0 * i / kSpokes);
        // The round cap reaches half the thickness past the end point, so stopping short by that
        // much keeps the tip on the radius.
        painter.drawLine(QPointF(0, -inner), QPointF(0, -outer + thickness / 2));
        painter.restore();
    }
}

}  // namespace deskhand::ui
