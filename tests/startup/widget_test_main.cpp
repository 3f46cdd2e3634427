// Test main for widget tests: a QApplication instead of the shared main's QGuiApplication.
// (The linker takes this main, so the one in test_support is not pulled in.)
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
