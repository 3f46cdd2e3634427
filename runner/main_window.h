#pragma once

#include <QMainWindow>

#include "core/app_entry.h"

namespace deskhand {

// The main window. Its frame is fixed here, as an interface file would give it; the core puts
// its root in as the central widget. Closing it asks the core's shell: it quits (always when
// there is no shell), hides the window while Deskhand keeps running in the tray, or stays.
class MainWindow : public QMainWindow, public AppWindowHooks {
public:
    static constexpr int kWidth = 480;
    static constexpr int kHeight = 640;

    explicit MainWindow(QWidget* parent = nullptr);

    void setShell(AppShell* shell) override { m_shell = shell; }

    // Shows the window in front (a second start of the program asked for it).
    void bringForward();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Without a shell: the root is sent a close event, which it ignores to keep the window.
    bool rootAcceptsClose();

    AppShell* m_shell = nullptr;
};

}  // namespace deskhand
