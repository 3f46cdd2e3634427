// Build step: draws each tray icon (an SVG of assets/tray/) at the sizes a tray or menu bar
// asks for, 1x and 2x, into PNG files, so the program itself never loads an SVG renderer for
// them.  render_tray_icons OUTPUT_DIR FILE.svg...  writes OUTPUT_DIR/NAME-SIZE.png.
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

namespace {

constexpr int kSizes[] = {16, 22, 24, 32, 44, 48};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: render_tray_icons OUTPUT_DIR FILE.svg...\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i) {
        const QString path = QString::fromLocal8Bit(argv[i]);
        QSvgRenderer svg(path);
        if (!svg.isValid()) {
            std::fprintf(stderr, "render_tray_icons: %s is not a usable SVG\n", argv[i]);
            return 1;
        }
        for (const int size : kSizes) {
            QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            svg.render(&painter, QRectF(0, 0, size, size));
            painter.end();
            const QString file =
                QStringLiteral("%1/%2-%3.png").arg(out, QFileInfo(path).baseName()).arg(size);
            if (!image.save(file, "PNG")) {
                std::fprintf(stderr, "render_tray_icons: cannot write %s\n", qPrintable(file));
                return 1;
            }
        }
    }
    return 0;
}
