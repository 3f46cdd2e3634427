// Test main for widget tests: the tests run inside a QApplication (widgets need one), so event
// loops, timers and queued deliveries behave as in the program.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
