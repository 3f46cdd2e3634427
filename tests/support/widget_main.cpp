// Test main for widget tests: a QApplication (widgets need one) in the program's look, with
// GoogleTest on top.
#include <gtest/gtest.h>

#include <QApplication>

#include "core/ui/style.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    deskhand::ui::applyApplicationLook(app);
    return RUN_ALL_TESTS();
}
