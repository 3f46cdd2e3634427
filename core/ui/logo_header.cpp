#include "core/ui/logo_header.h"

#include <QImageReader>
#include <QPainter>

// The pictures are compiled into this static library; its resources are registered on first use.
static void initLogoResources() {
    Q_INIT_RESOURCE(logo);
}

namespace deskhand::ui {

namespace {

// Read once per process, shared by every header.
const std::vector<QImage>& logoImages() {
    static const std::vector<QImage> images = [] {
        initLogoResources();
        std::vector<QImage> loaded;
        for (const char* path : LogoHeader::kAssetPaths) {
            // PNG is read by Qt Gui itself. Without format detection the reader takes the
            // format it is told; with it, it would first load every image plugin to ask each.
            QImageReader reader(QString::fromLatin1(path), "png");
            reader.setAutoDetectImageFormat(false);
            QImage image = reader.read();
            if (!image.isNull()) {
                loaded.push_back(std::move(image));
            }
        }
        return loaded;
    }();
    return images;
}

}  // namespace

LogoHeader::LogoHeader(QWidget* parent) : QWidget(parent), m_images(logoImages()) {
    setObjectName(QStringLiteral("LogoHeader"));
    setAccessibleName(QStringLiteral("Deskhand logo"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

bool LogoHeader::hasImage() const {
    return !m_images.empty();
}

QSize LogoHeader::sizeHint() const {
    return QSize(210, 48);
}

QSize LogoHeader::minimumSizeHint() const {
    return QSize(70, 16);
}

void LogoHeader::paintEvent(QPaintEvent*) {
    if (m_images.empty())
        return;
    // Fit inside the widget keeping the aspect ratio, centred.
    QSizeF image = m_images.front().size();
    const QSizeF space = size();
    image.scale(space, Qt::KeepAspectRatio);
    const QRectF target((space.width() - image.width()) / 2, (space.height() - image.height()) / 2,
                        image.width(), image.height());
    // The smallest picture with at least as many pixels as the target has device pixels.
    const double needed = image.width() * devicePixelRatioF();
    const QImage* source = &m_images.back();
    for (const auto& candidate : m_images) {
        if (candidate.width() >= needed - 0.5) {
            source = &candidate;
            break;
        }
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, *source);
}

}  // namespace deskhand::ui
