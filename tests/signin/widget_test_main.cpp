// Test main for widget tests: the tests run inside a QApplication with the program's look, so
// widgets, focus and key handling behave as in the program.
#include <gtest/gtest.h>

#include <QApplication>

#include "core/ui/style.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    deskhand::ui::applyApplicationLook(app);
    return RUN_ALL_TESTS();
}
