#pragma once

#include <QMainWindow>

namespace deskhand {

// The main window. Its frame is fixed here, as an interface file would give it; the core puts
// its root in as the central widget. Closing it ends the program (the last window closed).
class MainWindow : public QMainWindow {
public:
    static constexpr int kWidth = 480;
    static constexpr int kHeight = 640;

    explicit MainWindow(QWidget* parent = nullptr);
};

}  // namespace deskhand
