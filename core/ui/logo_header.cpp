#include "core/ui/logo_header.h"

#include <QPainter>
#include <QSvgRenderer>

// The images are compiled into this static library; its resources are registered on first use.
static void initUiResources() {
    Q_INIT_RESOURCE(ui);
}

namespace deskhand::ui {

LogoHeader::LogoHeader(QWidget* parent) : QWidget(parent), m_renderer(nullptr) {
    static const bool registered = (initUiResources(), true);
    (void)registered;
    m_renderer = new QSvgRenderer(QString::fromLatin1(kAssetPath), this);
    setObjectName(QStringLiteral("LogoHeader"));
    setAccessibleName(QStringLiteral("Deskhand logo"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

bool LogoHeader::hasImage() const {
    return m_renderer->isValid();
}

QSize LogoHeader::sizeHint() const {
    return QSize(210, 48);
}

QSize LogoHeader::minimumSizeHint() const {
    return QSize(70, 16);
}

void LogoHeader::paintEvent(QPaintEvent*) {
    if (!m_renderer->isValid())
        return;
    QSizeF image = m_renderer->defaultSize();
    if (image.isEmpty())
        return;
    // Fit inside the widget keeping the aspect ratio, centred.
    const QSizeF space = size();
    image.scale(space, Qt::KeepAspectRatio);
    const QRectF target((space.width() - image.width()) / 2, (space.height() - image.height()) / 2,
                        image.width(), image.height());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    m_renderer->render(&painter, target);
}

}  // namespace deskhand::ui
