#pragma once

// The one entry point of the application core (the shared library App). The runner is not
// linked against the core: it loads the library at run time and looks this symbol up.

class QMainWindow;

namespace deskhand {

// What the core answers about the window and quitting, once its root exists. The runner's
// window asks it on every close; without one, closing the window quits.
class AppShell {
public:
    enum class Close {
        Quit,  // close the window and end the program
        Hide,  // keep running: the window goes, the tray (menu bar) icon stays
        Stay,  // the window stays open
    };
    // The window is being closed (its close button, the window manager, the system).
    virtual Close closeRequested() = 0;
    // Asked before every quit: false keeps the program running (work not yet kept).
    virtual bool confirmQuit() = 0;

protected:
    ~AppShell() = default;
};

// The runner's side of the window, for the core.
class AppWindowHooks {
public:
    // The core's shell, or null when it goes; it outlives the window's last close.
    virtual void setShell(AppShell* shell) = 0;

protected:
    ~AppWindowHooks() = default;
};

// What the runner hands the core. Grows only at the end; kVersion changes when it does.
struct AppHost {
    static constexpr int kVersion = 2;
    int version = kVersion;
    // The main window; the core puts its root into it. Before the window closes, the runner
    // sends a QCloseEvent to its central widget; if the root ignores it, the window stays open
    // (the root then asks the user and closes the window itself).
    QMainWindow* window = nullptr;
    // Where the core registers its shell (the window's own hooks).
    AppWindowHooks* hooks = nullptr;
};

// The entry point's C name and type. It starts the core's main routine and returns at once:
// 0 when the routine was started, non-zero when the host cannot be served (then nothing was
// started). The routine finishes on the event loop; if it fails, it prints why and ends the
// event loop with a non-zero status.
inline constexpr const char kAppEntryPoint[] = "deskhand_app_main";
using AppEntryFunction = int (*)(const AppHost* host);

}  // namespace deskhand
