/*
 * Starts a private Xvfb, optionally with openbox, and lets tests look at and steer its windows
 * over an Xlib connection of its own. start() brings up the server, opens the display, then proves
 * the window manager works with a probe window before it returns true. Queries read the properties
 * the window manager keeps on the root window, and requests are sent as client messages, so their
 * effect shows only later and is awaited with pumpUntil(). X errors are trapped and counted for
 * the whole process instead of ending it.
 */
#include "tests/support/x_session.h"

#include <signal.h>
#include <sys/prctl.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QStandardPaths>
#include <algorithm>
#include <atomic>
#include <iostream>
#include <map>
#include <mutex>

// Xlib's macros clash with Qt's names: it comes last.
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

namespace deskhand::xsession {

namespace {

// Global because Xlib has a single error handler per process, whichever display the error came
// from.
std::atomic<int> g_errors{0};
std::mutex g_lastErrorMutex;
std::string g_lastError;
XServer* g_current = nullptr;

// Xlib's default handler ends the program. This one records the error and returns, so a window
// that vanishes between two requests does not kill the test.
int trapError(Display* display, XErrorEvent* event) {
    char text[256] = {};
    XGetErrorText(display, event->error_code, text, sizeof text);
    {
        const std::lock_guard<std::mutex> lock(g_lastErrorMutex);
        g_lastError = std::string(text) + " (request " + std::to_string(event->request_code) +
                      ", resource " + std::to_string(event->resourceid) + ")";
    }
    // Raised after the text is stored, so whoever sees the new count finds a text at least as
    // recent.
    ++g_errors;
    return 0;
}

// The server and the window manager end with the test program, even when it crashes.
void endWithParent(QProcess& process) {
    // Runs in the child between fork and exec, and the setting survives the exec. Linux ties the
    // signal to the thread that started the child, so start() belongs on a thread that lives as
    // long as the server is needed.
    process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

void installErrorTrap() {
    static std::once_flag once;
    std::call_once(once, [] { XSetErrorHandler(trapError); });
}

}  // namespace

bool pumpUntil(const std::function<bool()>& pred, milliseconds limit) {
    QDeadlineTimer deadline(limit);
    while (!pred()) {
        if (deadline.hasExpired()) {
            // Asked once more after the limit, so a condition met during the last round of events
            // still counts.
            return pred();
        }
        // Delivering events between checks is what lets QProcess notice output and state changes
        // that a condition may wait for.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

int errorCount() {
    // Holds only errors Xlib has read so far. A request without a reply can fail later, so call
    // XSync before comparing two counts.
    return g_errors.load();
}

std::string lastError() {
    const std::lock_guard<std::mutex> lock(g_lastErrorMutex);
    return g_lastError;
}

struct XServer::Connection {
    Display* display = nullptr;
    ~Connection() {
        if (display) {
            XCloseDisplay(display);
        }
    }
    // False means the atom is created when the server does not know it yet.
    Atom atom(const char* name) const { return XInternAtom(display, name, False); }
    // Reads a property that lists windows, at most 4096 of them. A missing property, another type
    // or a failed request all give an empty list.
    std::vector<unsigned long> windows(Window w, const char* property) const {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* raw = nullptr;
        if (XGetWindowProperty(display, w, atom(property), 0, 4096, False, XA_WINDOW, &type,
                               &format, &count, &after, &raw) != Success ||
            !raw) {
            return {};
        }
        std::vector<unsigned long> out;
        if (format == 32) {
            // Xlib hands out format 32 data as an array of longs, even where a long has 64 bits,
            // so the values must not be read as 32-bit integers.
            const auto* values = reinterpret_cast<const unsigned long*>(raw);
            out.assign(values, values + count);
        }
        XFree(raw);
        return out;
    }
    std::string title(Window w) const {
        char* name = nullptr;
        std::string out;
        if (XFetchName(display, w, &name) && name) {
            out = name;
            XFree(name);
        }
        return out;
    }
};

XServer::XServer() : m_x(std::make_unique<Connection>()) {}

XServer::~XServer() {
    if (g_current == this) {
        g_current = nullptr;
    }
    // The connection closes while the server still runs: Xlib treats a lost server as fatal. The
    // window manager then stops before the server it depends on.
    m_x.reset();
    for (QProcess* p : {&m_wm, &m_server}) {
        if (p->state() != QProcess::NotRunning) {
            p->terminate();
            if (!p->waitForFinished(5000)) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }
}

bool XServer::start() {
    return start(Options{});
}

bool XServer::start(const Options& options) {
    installErrorTrap();
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        std::cerr << "x-session: Xvfb is not installed\n";
        return false;
    }
    // -displayfd 1: the server picks a free display and prints its number when it is ready.
    m_server.setProgram(xvfb);
    endWithParent(m_server);
    m_server.setArguments({"-displayfd", "1", "-screen", "0",
                           QString::fromStdString(options.screen), "-nolisten", "tcp", "-noreset"});
    m_server.start();
    // Waits for a full line or for the end of the process, so a server that dies at once does not
    // use up the limit.
    if (!m_server.waitForStarted() || !pumpUntil([this] {
            return m_server.canReadLine() || m_server.state() != QProcess::Running;
        })) {
        std::cerr << "x-session: Xvfb did not start\n";
        return false;
    }
    // The line holds just the number: "99" becomes the display name ":99".
    const QByteArray number = m_server.readLine().trimmed();
    if (number.isEmpty()) {
        std::cerr << "x-session: Xvfb printed no display: "
                  << m_server.readAllStandardError().toStdString() << "\n";
        return false;
    }
    m_name = ":" + number.toStdString();
    // openbox below gets its display from this variable, as do other programs the test starts
    // afterwards without naming one.
    qputenv("DISPLAY", QByteArray::fromStdString(m_name));
    m_x->display = XOpenDisplay(m_name.c_str());
    if (!m_x->display) {
        std::cerr << "x-session: cannot open display " << m_name << "\n";
        return false;
    }
    // Set before the window manager starts, so current() gives this server even if openbox then
    // fails.
    g_current = this;
    if (!options.windowManager) {
        return true;
    }

    m_wm.setProgram(QStringLiteral("openbox"));
    endWithParent(m_wm);
    m_wm.setArguments({"--sm-disable"});
    m_wm.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_wm.setStandardOutputFile(QProcess::nullDevice());
    m_wm.start();
    if (!m_wm.waitForStarted()) {
        std::cerr << "x-session: openbox did not start\n";
        return false;
    }
    // The window manager is up when it announces itself on the root window, and manages
    // windows once a probe window shows up in its client list.
    Display* d = m_x->display;
    const Window root = DefaultRootWindow(d);
    // Ends the waits below early if openbox dies, and afterwards tells its death from success.
    const auto wmRunning = [this] { return m_wm.state() == QProcess::Running; };
    if (!pumpUntil([&] {
            return !m_x->windows(root, "_NET_SUPPORTING_WM_CHECK").empty() || !wmRunning();
        }) ||
        !wmRunning()) {
        std::cerr << "x-session: openbox did not announce itself\n";
        return false;
    }
    bool ok = false;
    // (A window mapped in the moment openbox finishes starting can be missed: map another.)
    for (int attempt = 0; attempt < 20 && !ok; ++attempt) {
        const Window probe = XCreateSimpleWindow(d, root, 0, 0, 10, 10, 0, 0, 0);
        XMapWindow(d, probe);
        XFlush(d);
        // Later attempts wait longer: 1.5 s for the first, 2 s for the second, 11 s for the
        // twentieth.
        ok = pumpUntil([&] { return isManaged(probe); }, milliseconds(1'500 + 500 * attempt));
        XDestroyWindow(d, probe);
        XSync(d, False);
        if (ok) {
            // The probe has to leave the client list too, so that tests do not find it there. If
            // it stays, the attempt counts as failed.
            ok = waitUntilUnmanaged(probe);
        }
    }
    return ok && wmRunning();
}

bool XServer::running() const {
    // Tells about the X server only; the window manager may have ended.
    return m_server.state() == QProcess::Running;
}

Display* XServer::display() const {
    return m_x->display;
}

XServer* XServer::current() {
    return g_current;
}

unsigned long XServer::activeWindow() const {
    const auto active = m_x->windows(DefaultRootWindow(m_x->display), "_NET_ACTIVE_WINDOW");
    // Gives 0 when the property is missing or empty, so 0 means that no window is active.
    return active.empty() ? 0 : active.front();
}

std::string XServer::classOf(unsigned long window) const {
    XClassHint hint{};
    // Window 0 is never a valid target and would only raise an X error. The two strings of the
    // hint are allocated separately and freed one by one after the copy.
    if (window == 0 || !XGetClassHint(m_x->display, window, &hint)) {
        return {};
    }
    std::string out = hint.res_class ? hint.res_class : "";
    XFree(hint.res_name);
    XFree(hint.res_class);
    return out;
}

std::vector<unsigned long> XServer::clientWindows() const {
    // The window manager maintains this list, so a window that is mapped but not yet managed is
    // missing from it.
    return m_x->windows(DefaultRootWindow(m_x->display), "_NET_CLIENT_LIST");
}

bool XServer::isManaged(unsigned long window) const {
    const auto all = clientWindows();
    return std::find(all.begin(), all.end(), window) != all.end();
}

unsigned long XServer::windowOfClass(const std::string& wmClass) const {
    // The first match in list order wins when several windows share a class; 0 means none.
    for (const auto w : clientWindows()) {
        if (classOf(w) == wmClass) {
            return w;
        }
    }
    return 0;
}

// Searches the whole window tree, not the client list, so it also finds windows the window manager
// does not manage.
std::optional<unsigned long> XServer::findWindowNamed(const std::string& title) const {
    Display* d = m_x->display;
    std::optional<unsigned long> found;
    // Depth first through the tree: a window manager reparents clients into its frames.
    std::vector<Window> pending{DefaultRootWindow(d)};
    while (!pending.empty() && !found) {
        const Window w = pending.back();
        pending.pop_back();
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        // A window can go away between being listed and being asked about; it is skipped and the
        // search goes on.
        if (!XQueryTree(d, w, &root, &parent, &children, &count)) {
            continue;
        }
        for (unsigned int i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes;
            // Viewable means that the window and its ancestors are all mapped, so one inside an
            // unmapped frame is passed over.
            if (XGetWindowAttributes(d, children[i], &attributes) &&
                attributes.map_state == IsViewable && m_x->title(children[i]) == title) {
                found = children[i];
            }
            pending.push_back(children[i]);
        }
        if (children) {
            XFree(children);
        }
    }
    return found;
}

void XServer::requestActivation(unsigned long window) const {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = m_x->atom("_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // from a pager
    event.xclient.data.l[1] = CurrentTime;
    // Goes to the root window with the substructure masks, because that is where a window manager
    // listens for such requests.
    XSendEvent(m_x->display, DefaultRootWindow(m_x->display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    // No reply is read here, so without the flush the request could sit in Xlib's output buffer.
    XFlush(m_x->display);
}

bool XServer::activate(unsigned long window, milliseconds limit) const {
    QDeadlineTimer deadline(limit);
    // The limit is checked between rounds only. A round waits up to 500 ms for activation, 100 ms
    // for it to hold and 500 ms for management, so the call can overrun by about a second.
    while (!deadline.hasExpired()) {
        requestActivation(window);
        // Active, and still so a moment later: a window that was just mapped can take the
        // focus from it once more as the window manager finishes managing it.
        if (pumpUntil([&] { return activeWindow() == window; }, milliseconds(500)) &&
            !pumpUntil([&] { return activeWindow() != window; }, milliseconds(100))) {
            return true;
        }
        if (!isManaged(window)) {
            // Not (or no longer) managed: a request now would be dropped; wait for it to be.
            pumpUntil([&] { return isManaged(window); }, milliseconds(500));
        }
    }
    return activeWindow() == window;
}

bool XServer::waitUntilUnmanaged(unsigned long window, milliseconds limit) const {
    return pumpUntil([&] { return !isManaged(window); }, limit);
}

// Asks the window's owner to close it, as a title bar button would. True means only that the
// request was sent: the program may refuse or take its time, so wait for the window to go.
bool XServer::closeWindow(unsigned long window) const {
    if (window == 0)
        return false;
    Display* d = m_x->display;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = m_x->atom("WM_PROTOCOLS");
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(m_x->atom("WM_DELETE_WINDOW"));
    event.xclient.data.l[1] = CurrentTime;
    // An empty event mask delivers the message to the client that created the window.
    XSendEvent(d, window, False, NoEventMask, &event);
    XFlush(d);
    return true;
}

// Counts the pixels that differ from the most frequent colour. In a window of 100 by 50 with 4,600
// pixels of one colour, the result is 5,000 - 4,600 = 400. Zero means a single colour, or a window
// that could not be read.
long XServer::pixelsOffBackground(unsigned long window) const {
    Display* d = m_x->display;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(d, window, &attributes)) {
        return 0;
    }
    XImage* image =
        XGetImage(d, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    // A window that is not viewable makes XGetImage fail; with the error trap installed that ends
    // up here as null.
    if (!image) {
        return 0;
    }
    std::map<unsigned long, long> counts;
    for (int y = 0; y < attributes.height; ++y) {
        for (int x = 0; x < attributes.width; ++x) {
            ++counts[XGetPixel(image, x, y)];
        }
    }
    XDestroyImage(image);
    long total = 0, most = 0;
    for (const auto& [pixel, n] : counts) {
        total += n;
        most = std::max(most, n);
    }
    return total - most;
}

bool XServer::screenshot(const std::string& pngPath) const {
    QProcess import;
    import.start(QStringLiteral("import"), {"-display", QString::fromStdString(m_name), "-window",
                                            "root", QString::fromStdString(pngPath)});
    // Blocks for up to 30 s without running this program's event loop, so its own windows do not
    // repaint meanwhile. A tool that is missing, crashes or reports failure gives false.
    return import.waitForFinished(30'000) && import.exitStatus() == QProcess::NormalExit &&
           import.exitCode() == 0;
}

}  // namespace deskhand::xsession
