// Pictures of the shared widgets: the logo header at two sizes.
#include <QApplication>
#include <QVBoxLayout>

#include "core/ui/logo_header.h"
#include "core/ui/style.h"
#include "tests/screenshots/shot_support.h"

// Stacks two logo headers on a bare page, the first at the height the layout gives it and the
// second fixed at 120, and saves both as one picture of 480 by 220. A failed save gives exit code
// 1.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    deskhand::ui::applyApplicationLook(app);
    deskhand::shots::setOutputFolder(argc > 1 ? QString::fromLocal8Bit(argv[1])
                                              : QStringLiteral("."));
    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    layout->addWidget(new deskhand::ui::LogoHeader(&page));
    auto* large = new deskhand::ui::LogoHeader(&page);
    large->setFixedHeight(120);
    layout->addWidget(large);
    return deskhand::shots::save(page, QStringLiteral("logo"), 480, 220) ? 0 : 1;
}
