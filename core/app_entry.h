#pragma once

// The one entry point of the application core (the shared library App). The runner is not
// linked against the core: it loads the library at run time and looks this symbol up.

class QMainWindow;

namespace deskhand {

// What the runner hands the core. Grows only at the end; kVersion changes when it does.
struct AppHost {
    static constexpr int kVersion = 1;
    int version = kVersion;
    // The main window; the core puts its root into it. Before the window closes, the runner
    // sends a QCloseEvent to its central widget; if the root ignores it, the window stays open
    // (the root then asks the user and closes the window itself).
    QMainWindow* window = nullptr;
};

// The entry point's C name and type. It starts the core's main routine and returns at once:
// 0 when the routine was started, non-zero when the host cannot be served (then nothing was
// started). The routine finishes on the event loop; if it fails, it prints why and ends the
// event loop with a non-zero status.
inline constexpr const char kAppEntryPoint[] = "deskhand_app_main";
using AppEntryFunction = int (*)(const AppHost* host);

}  // namespace deskhand
