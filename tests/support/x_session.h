// A private X server for tests and benchmarks: Xvfb on a display number it picks itself
// (-displayfd), optionally with the openbox window manager, and the few Xlib steps tests take on
// it (the active window, the managed windows, bringing one forward, closing one, reading its
// pixels). One helper for every program that needs a real X server.
//
// Xlib's default error handler ends the process on the first protocol error (a window that went
// away between two requests is enough). The server installs an error trap instead: errors are
// counted and reported, and the call that caused one simply fails.
//
// The waits run Qt's event loop, so children started with QProcess keep being read meanwhile;
// each has a generous limit that only keeps a broken run from hanging.
#pragma once

#include <QProcess>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Xlib's Display, without Xlib's macros in every file that includes this one.
struct _XDisplay;

namespace deskhand::xsession {

using std::chrono::milliseconds;

// How long a wait may take before it counts as failed: long, for a loaded machine.
constexpr milliseconds kPatience{45'000};

// Runs the Qt event loop until pred holds or the limit passes; whether pred came true.
bool pumpUntil(const std::function<bool()>& pred, milliseconds limit = kPatience);

// The protocol errors the trap has caught in this process so far, and the text of the last one.
int errorCount();
std::string lastError();

class XServer {
public:
    struct Options {
        std::string screen = "1280x800x24";
        bool windowManager = true;  // openbox, which keeps _NET_ACTIVE_WINDOW/_NET_CLIENT_LIST
    };

    XServer();
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // Starts the server (and the window manager, waiting until it manages windows), opens a
    // connection with the error trap installed, and sets DISPLAY for this process.
    bool start();
    bool start(const Options& options);
    bool running() const;

    // ":N"; empty before start().
    const std::string& name() const { return m_name; }
    // The test's own connection (null before start()).
    ::_XDisplay* display() const;

    // The server started last in this process and still alive, or null.
    static XServer* current();

    // The window the window manager calls active (_NET_ACTIVE_WINDOW), 0 for none.
    unsigned long activeWindow() const;
    // The WM_CLASS class of a window; empty when it has none or is gone.
    std::string classOf(unsigned long window) const;
    // Managed client windows (_NET_CLIENT_LIST).
    std::vector<unsigned long> clientWindows() const;
    bool isManaged(unsigned long window) const;
    // The first managed window of a WM_CLASS class; 0 when there is none.
    unsigned long windowOfClass(const std::string& wmClass) const;
    // A mapped top-level window with this title (WM_NAME), searched in the whole tree (works
    // without a window manager too).
    std::optional<unsigned long> findWindowNamed(const std::string& title) const;

    // Asks the window manager to bring the window forward, as a pager does, and asks again
    // every little while until the window manager reports it active (a request made while the
    // window manager is busy mapping another window can be dropped). Whether it became active.
    bool activate(unsigned long window, milliseconds limit = kPatience) const;
    // Sends the request once, without waiting (for a test that checks what follows).
    void requestActivation(unsigned long window) const;
    // Waits until the window is no longer in the client list (after its program ended).
    bool waitUntilUnmanaged(unsigned long window, milliseconds limit = kPatience) const;

    // Asks the window to close, as its title bar's close button does (WM_DELETE_WINDOW).
    // False for no window.
    bool closeWindow(unsigned long window) const;
    // How many pixels of the window differ from its most common colour (0 when it is gone).
    long pixelsOffBackground(unsigned long window) const;
    // A screenshot of the whole screen (ImageMagick's import), for looking at a failure.
    bool screenshot(const std::string& pngPath) const;

private:
    struct Connection;
    std::unique_ptr<Connection> m_x;
    QProcess m_server;
    QProcess m_wm;
    std::string m_name;
};

}  // namespace deskhand::xsession
