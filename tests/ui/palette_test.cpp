// The palette's status texts against every background they are drawn on: readable (WCAG AA,
// 4.5:1) and in the hue of the icon that goes with them; and the status icons, drawn once per
// size and device pixel ratio.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPalette>
#include <cmath>

#include "core/ui/style.h"
#include "tests/support/contrast.h"

namespace deskhand::testing {
namespace {

TEST(PaletteTest, EveryStatusTextIsReadableOnEveryBackgroundItIsDrawnOn) {
    const struct {
        const char* name;
        QColor text;
        QColor icon;  // the system colour whose meaning the text carries (none: grey)
    } texts[] = {
        {"error", ui::errorText(), ui::systemRed()},
        {"warning", ui::warningText(), ui::systemOrange()},
        {"success", ui::successText(), ui::systemGreen()},
        {"secondary", ui::secondaryText(), QColor()},
    };
    const struct {
        const char* name;
        QColor colour;
    } backgrounds[] = {
        {"the window", QApplication::palette().color(QPalette::Window)},
        {"a light window (macOS)", QColor(0xEC, 0xEC, 0xEC)},
        {"white", QColor(Qt::white)},
        {"the error box", ui::lightRed()},
    };
    for (const auto& t : texts) {
        for (const auto& b : backgrounds) {
            EXPECT_GE(contrastRatio(t.text, b.colour), kMinimumTextContrast)
                << t.name << " text on " << b.name;
        }
        if (t.icon.isValid()) {
            // The same hue, darker.
            EXPECT_LE(std::abs(t.text.hslHueF() - t.icon.hslHueF()) * 360, 3.0) << t.name;
            EXPECT_LT(relativeLuminance(t.text), relativeLuminance(t.icon)) << t.name;
        }
    }
}

TEST(PaletteTest, TheIconsKeepTheSystemColours) {
    EXPECT_EQ(ui::systemRed(), QColor(0xFF, 0x3B, 0x30));
    EXPECT_EQ(ui::systemOrange(), QColor(0xFF, 0x95, 0x00));
    EXPECT_EQ(ui::systemGreen(), QColor(0x34, 0xC7, 0x59));
    const QImage warning = ui::statusIconPixmap(ui::StatusIcon::Warning, 16, 1.0).toImage();
    const QImage error = ui::statusIconPixmap(ui::StatusIcon::Error, 16, 1.0).toImage();
    const QImage connected = ui::statusIconPixmap(ui::StatusIcon::Connected, 16, 1.0).toImage();
    EXPECT_EQ(warning.pixelColor(4, 13), ui::systemOrange());
    EXPECT_EQ(error.pixelColor(4, 13), ui::systemRed());
    EXPECT_EQ(connected.pixelColor(8, 3), ui::systemGreen());
}

TEST(PaletteTest, EachStatusIconIsDrawnOncePerSizeAndRatio) {
    using ui::StatusIcon;
    for (const StatusIcon icon : {StatusIcon::Warning, StatusIcon::Error, StatusIcon::Connected}) {
        for (const qreal ratio : {1.0, 2.0}) {
            const QPixmap first = ui::statusIconPixmap(icon, 16, ratio);
            EXPECT_EQ(first.size(), QSize(16, 16) * ratio);
            EXPECT_EQ(first.devicePixelRatio(), ratio);
            for (int i = 0; i < 100; ++i)
                ASSERT_EQ(ui::statusIconPixmap(icon, 16, ratio).cacheKey(), first.cacheKey());
            EXPECT_NE(ui::statusIconPixmap(icon, 40, ratio).cacheKey(), first.cacheKey());
        }
    }
    EXPECT_NE(ui::statusIconPixmap(StatusIcon::Warning, 16, 1.0).cacheKey(),
              ui::statusIconPixmap(StatusIcon::Error, 16, 1.0).cacheKey());
}

}  // namespace
}  // namespace deskhand::testing
