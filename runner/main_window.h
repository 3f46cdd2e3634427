#pragma once

#include <QMainWindow>

namespace deskhand {

// The main window. Its frame is fixed here, as an interface file would give it; the core puts
// its root in as the central widget. Closing it ends the program (the last window closed).
// Before it closes, it asks the root: a close event sent to the central widget that the root
// ignores keeps the window open.
class MainWindow : public QMainWindow {
public:
    static constexpr int kWidth = 480;
    static constexpr int kHeight = 640;

    explicit MainWindow(QWidget* parent = nullptr);

protected:
    void closeEvent(QCloseEvent* event) override;
};

}  // namespace deskhand
