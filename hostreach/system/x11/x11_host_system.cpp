// The Linux desktop backend over Xlib and XTest: top-level windows stand in for applications
// (WM_CLASS as the bundle identifier), key events are synthesized with XTest, the pasteboard is
// the CLIPBOARD selection through Qt, and launching finds a running window or a desktop entry.
#include "hostreach/system/x11/x11_host_system.h"

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

#include "hostreach/hostreach_plugin.h"
#include "hostreach/system/stub/stub_host_system.h"
#include "hostreach/system/x11/png_image.h"

// Xlib's macros (Bool, Status, None, ...) clash with Qt's headers: Xlib comes last.
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>
// clang-format on

namespace deskhand {

namespace {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

struct XFreeDeleter {
    void operator()(void* p) const {
        if (p) {
            XFree(p);
        }
    }
};
template <class T>
using XOwned = std::unique_ptr<T, XFreeDeleter>;

// X protocol errors of the backend's own connections are counted and dropped instead of ending
// the process (Xlib's default): windows come and go between two requests, and a request on a
// window that just vanished must only fail. Xlib has one error handler for all connections of
// the process; this one is installed once and hands the errors of every other connection to
// the handler that was in place before it. A request that waits for its reply has its error
// counted by the time it returns, so no request needs a round trip of its own to be checked.
class QuietErrors {
public:
    static void add(Display* display) {
        State& s = state();
        if (!s.installed) {
            s.previous = XSetErrorHandler(&QuietErrors::handle);
            s.installed = true;
        }
        s.counts[display] = 0;
    }
    static void remove(Display* display) { state().counts.erase(display); }
    // How many errors of this connection have come in so far.
    static std::uint64_t count(Display* display) {
        const auto& counts = state().counts;
        const auto it = counts.find(display);
        return it == counts.end() ? 0 : it->second;
    }

private:
    struct State {
        std::map<Display*, std::uint64_t> counts;
        int (*previous)(Display*, XErrorEvent*) = nullptr;
        bool installed = false;
    };
    static State& state() {
        static State s;
        return s;
    }
    static int handle(Display* display, XErrorEvent* error) {
        State& s = state();
        if (const auto it = s.counts.find(display); it != s.counts.end()) {
            ++it->second;
            return 0;
        }
        return s.previous ? s.previous(display, error) : 0;
    }
};

// The X keysym of a virtual key code. Command becomes the left Control key, so the shortcuts
// a Mac keypad sends (Command+C, Command+V) do what the same shortcuts do on Linux desktops;
// Control is the right Control key. Function has no X11 key.
KeySym keysymFor(KeyCode code) {
    static const std::unordered_map<KeyCode, KeySym> map = {
        {0, XK_a},       {1, XK_s},          {2, XK_d},
        {3, XK_f},       {4, XK_h},          {5, XK_g},
        {6, XK_z},       {7, XK_x},          {8, XK_c},
        {9, XK_v},       {11, XK_b},         {12, XK_q},
        {13, XK_w},      {14, XK_e},         {15, XK_r},
        {16, XK_y},      {17, XK_t},         {18, XK_1},
        {19, XK_2},      {20, XK_3},         {21, XK_4},
        {22, XK_6},      {23, XK_5},         {24, XK_equal},
        {25, XK_9},      {26, XK_7},         {27, XK_minus},
        {28, XK_8},      {29, XK_0},         {30, XK_bracketright},
        {31, XK_o},      {32, XK_u},         {33, XK_bracketleft},
        {34, XK_i},      {35, XK_p},         {36, XK_Return},
        {37, XK_l},      {38, XK_j},         {39, XK_apostrophe},
        {40, XK_k},      {41, XK_semicolon}, {42, XK_backslash},
        {43, XK_comma},  {44, XK_slash},     {45, XK_n},
        {46, XK_m},      {47, XK_period},    {48, XK_Tab},
        {49, XK_space},  {50, XK_grave},     {51, XK_BackSpace},
        {53, XK_Escape}, {55, XK_Control_L}, {56, XK_Shift_L},
        {58, XK_Alt_L},  {59, XK_Control_R}, {96, XK_F5},
        {97, XK_F6},     {98, XK_F7},        {99, XK_F3},
        {100, XK_F8},    {101, XK_F9},       {103, XK_F11},
        {109, XK_F10},   {111, XK_F12},      {115, XK_Home},
        {116, XK_Prior}, {117, XK_Delete},   {118, XK_F4},
        {119, XK_End},   {120, XK_F2},       {121, XK_Next},
        {122, XK_F1},    {123, XK_Left},     {124, XK_Right},
        {125, XK_Down},  {126, XK_Up},
    };
    const auto it = map.find(code);
    return it == map.end() ? NoSymbol : it->second;
}

class X11KeyboardEvent : public KeyboardEvent {
public:
    X11KeyboardEvent(KeyCode code, bool down, unsigned int x11Keycode)
        : m_code(code), m_down(down), m_x11Keycode(x11Keycode) {}
    KeyCode keyCode() const override { return m_code; }
    bool isKeyDown() const override { return m_down; }
    // XTest events carry no flags of their own: the modifier keys are pressed as keys.
    EventFlags flags() const override { return m_flags; }
    void setFlags(EventFlags flags) override { m_flags = flags; }
    unsigned int x11Keycode() const { return m_x11Keycode; }

private:
    KeyCode m_code;
    bool m_down;
    unsigned int m_x11Keycode;
    EventFlags m_flags = 0;
};

class X11Application : public RunningApplication {
public:
    std::optional<std::string> name;
    std::optional<std::string> bundleId;
    std::optional<std::string> path;
    std::int32_t pid = 0;
    ActivationPolicy policy = ActivationPolicy::Regular;
    // Reads the window's icon from the server when it is asked for: the icon data is the
    // largest part of a window's description, and most queries never draw it.
    std::function<QImage()> loadIcon;

    std::optional<std::string> localizedName() const override { return name; }
    std::optional<std::string> bundleIdentifier() const override { return bundleId; }
    std::optional<std::string> bundlePath() const override { return path; }
    std::int32_t processIdentifier() const override { return pid; }
    ActivationPolicy activationPolicy() const override { return policy; }
    std::optional<std::vector<std::uint8_t>> iconPng(int side) const override {
        const QImage icon = loadIcon ? loadIcon() : QImage();
        if (icon.isNull()) {
            return std::nullopt;
        }
        const QImage square =
            icon.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        return encodePng(square);
    }
};

// Mime types of the CLIPBOARD selection for the pasteboard types typing uses.
constexpr const char* kTextMime = "text/plain";
constexpr const char* kPasswordHintMime = "x-kde-passwordManagerHint";
constexpr const char* kTypedTextMime = "application/x-deskhand-typed-text";

bool isSafeDesktopId(const std::string& id) {
    if (id.empty() || id.front() == '.' || id.size() > 255) {
        return false;
    }
    return std::all_of(id.begin(), id.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '-' || c == '_';
    });
}

// The command of a desktop entry's Exec key, without its field codes.
std::optional<QStringList> desktopEntryCommand(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return std::nullopt;
    }
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith('[')) {
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inEntry || !line.startsWith(QLatin1String("Exec="))) {
            continue;
        }
        QStringList args;
        for (const QString& arg : QProcess::splitCommand(line.mid(5))) {
            if (arg.size() == 2 && arg.front() == '%') {
                continue;  // %f %F %u %U %i %c %k ...
            }
            QString a = arg;
            args.push_back(a.replace(QLatin1String("%%"), QLatin1String("%")));
        }
        if (args.isEmpty()) {
            return std::nullopt;
        }
        return args;
    }
    return std::nullopt;
}

// Watches the X events Qt receives for the CLIPBOARD selection that this process owns: a
// request for its data from another client (not merely for the list of its types), and the
// loss of the selection to another owner. Both are reported before Qt handles the event, which
// it does as soon as the report returns: what follows from them must be queued.
class ClipboardWatch : public QAbstractNativeEventFilter {
public:
    ClipboardWatch(Atom clipboard, Atom targets, Atom timestamp, std::function<void()> onRequest,
                   std::function<void()> onLost)
        : m_clipboard(clipboard),
          m_targets(targets),
          m_timestamp(timestamp),
          m_onRequest(std::move(onRequest)),
          m_onLost(std::move(onLost)) {}

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t" || !message) {
            return false;
        }
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        switch (event->response_type & 0x7f) {
            case XCB_SELECTION_REQUEST: {
                const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(event);
                if (request->selection == m_clipboard && request->target != m_targets &&
                    request->target != m_timestamp) {
                    m_onRequest();
                }
                break;
            }
            case XCB_SELECTION_CLEAR: {
                const auto* clear = reinterpret_cast<const xcb_selection_clear_event_t*>(event);
                if (clear->selection == m_clipboard) {
                    m_onLost();
                }
                break;
            }
            default:
                break;
        }
        return false;  // Qt handles every event as usual
    }

private:
    Atom m_clipboard;
    Atom m_targets;
    Atom m_timestamp;
    std::function<void()> m_onRequest;
    std::function<void()> m_onLost;
};

class X11HostSystem : public HostSystem {
public:
    X11HostSystem(DisplayHandle display, X11Timer timer)
        : m_display(std::move(display)), m_timer(std::move(timer)) {
        Display* d = m_display.get();
        QuietErrors::add(d);
        m_root = DefaultRootWindow(d);
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        m_hasXTest = XTestQueryExtension(d, &eventBase, &errorBase, &major, &minor);
        if (!m_timer) {
            // Precise: a coarse timer may fire up to 5% early.
            m_timer = [](std::chrono::milliseconds delay, std::function<void()> work) {
                if (auto* app = QCoreApplication::instance()) {
                    QTimer::singleShot(delay, Qt::PreciseTimer, app, std::move(work));
                }
            };
        }
        if (QCoreApplication::instance()) {
            watchEvents();
        }
        if (QClipboard* clipboard = this->clipboard()) {
            m_watch = std::make_unique<ClipboardWatch>(
                atom("CLIPBOARD"), atom("TARGETS"), atom("TIMESTAMP"),
                [this] {
                    QTimer::singleShot(0, &m_context,
                                       [this, written = m_writes] { contentsRead(written); });
                },
                [this] {
                    // This process's own clear of the selection before a write is told too:
                    // only another owner ends the wait.
                    QTimer::singleShot(0, &m_context, [this] {
                        if (m_writtenOwner == None || clipboardOwner() != m_writtenOwner) {
                            releaseReadWaiters();
                        }
                    });
                });
            QCoreApplication::instance()->installNativeEventFilter(m_watch.get());
            // A copy in this process (a text field's Copy) changes the contents without a new
            // owner of the selection: Qt's one window owns it before and after.
            QObject::connect(clipboard, &QClipboard::changed, &m_context,
                             [this](QClipboard::Mode mode) {
                                 if (mode == QClipboard::Clipboard && !m_writing) {
                                     contentsReplaced();
                                 }
                             });
        }
    }

    ~X11HostSystem() override {
        if (m_watch) {
            if (auto* app = QCoreApplication::instance()) {
                app->removeNativeEventFilter(m_watch.get());
            }
        }
        m_notifier.reset();
        QuietErrors::remove(m_display.get());
    }

    X11HostSystem(const X11HostSystem&) = delete;
    X11HostSystem& operator=(const X11HostSystem&) = delete;

    std::string operatingSystemVersionString() override {
        return QSysInfo::prettyProductName().toStdString();
    }

    // Served from what the server has told of the active window and of the windows described
    // before; a request goes out only for what changed since.
    std::unique_ptr<RunningApplication> frontmostApplication() override {
        readEvents();
        const Window window = activeWindow();
        if (window == None) {
            return nullptr;
        }
        return applicationOf(knownWindow(window));
    }

    std::vector<std::unique_ptr<RunningApplication>> runningApplications() override {
        std::vector<std::unique_ptr<RunningApplication>> apps;
        std::set<std::pair<std::int32_t, std::string>> seen;
        for (const Window w : clientWindows()) {
            auto app = applicationOf({w, readFacts(w)});
            const auto key = std::make_pair(app->pid, app->bundleId.value_or(""));
            if (app->pid != 0 && !seen.insert(key).second) {
                continue;  // one entry per process and class
            }
            apps.push_back(std::move(app));
        }
        return apps;
    }

    bool observeFrontmostApplication(std::function<void()> onChange) override {
        m_onFrontmostChange = std::move(onChange);
        return m_notifier != nullptr;
    }

    bool launchApplication(const std::string& bundleIdentifier, std::uint32_t) override {
        if (const Window w = activateRunning(bundleIdentifier); w != None) {
            return true;
        }
        if (!isSafeDesktopId(bundleIdentifier)) {
            return false;
        }
        const QString file = QString::fromStdString(bundleIdentifier) + ".desktop";
        const QString path = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, file);
        if (path.isEmpty()) {
            return false;
        }
        const auto command = desktopEntryCommand(path);
        if (!command) {
            return false;
        }
        return QProcess::startDetached(command->front(), command->mid(1));
    }

    // The names asked for are macOS bundle identifiers, which name nothing here; whatever is
    // then tried reports its own failure.
    bool isApplicationRunning(const std::string&) override { return true; }

    std::unique_ptr<KeyboardEvent> createKeyboardEvent(KeyCode keyCode, bool keyDown) override {
        const KeySym sym = keysymFor(keyCode);
        if (sym == NoSymbol || !m_hasXTest) {
            return nullptr;
        }
        const unsigned int code = XKeysymToKeycode(m_display.get(), sym);
        if (code == 0) {
            return nullptr;  // the keyboard map has no key for it
        }
        return std::make_unique<X11KeyboardEvent>(keyCode, keyDown, code);
    }

    void postEvent(KeyboardEvent& event) override {
        if (auto* e = dynamic_cast<X11KeyboardEvent*>(&event)) {
            XTestFakeKeyEvent(m_display.get(), e->x11Keycode(), e->isKeyDown() ? True : False,
                              CurrentTime);
            XFlush(m_display.get());
        }
    }

    bool isProcessTrusted() override { return m_hasXTest; }

    std::vector<PasteboardItem> pasteboardItems() override {
        QClipboard* clipboard = this->clipboard();
        if (!clipboard) {
            return m_fallback.pasteboardItems();
        }
        const QMimeData* mime = clipboard->mimeData(QClipboard::Clipboard);
        if (!mime || mime->formats().isEmpty()) {
            return {};
        }
        PasteboardItem item;
        for (const QString& format : mime->formats()) {
            const QByteArray data = mime->data(format);
            std::string type = format.toStdString();
            if (format == QLatin1String(kTextMime)) {
                type = pasteboardtypes::String;
            } else if (format == QLatin1String(kTypedTextMime)) {
                type = pasteboardtypes::TypedText;
            }
            item.representations.push_back({type, {data.begin(), data.end()}});
        }
        return {item};
    }

    void clearPasteboard() override {
        if (QClipboard* clipboard = this->clipboard()) {
            {
                const Writing writing(m_writing);
                clipboard->clear(QClipboard::Clipboard);
            }
            ownChange();
        } else {
            m_fallback.clearPasteboard();
        }
    }

    // Each change of the CLIPBOARD selection's owner is a change of its contents (an
    // application that copies becomes the owner), and so is each write of this process.
    std::int64_t pasteboardChangeCount() override {
        if (!clipboard()) {
            return m_fallback.changeCount();
        }
        const Window owner = clipboardOwner();
        if (owner != m_lastOwner) {
            m_lastOwner = owner;
            ++m_changeCount;
        }
        return m_changeCount;
    }

    bool writePasteboardItems(const std::vector<PasteboardItem>& items) override {
        QClipboard* clipboard = this->clipboard();
        if (!clipboard) {
            return m_fallback.writePasteboardItems(items);
        }
        // The selection holds one item: the first item's types win.
        auto* mime = new QMimeData;
        for (const auto& item : items) {
            for (const auto& r : item.representations) {
                const QByteArray data(reinterpret_cast<const char*>(r.data.data()),
                                      static_cast<qsizetype>(r.data.size()));
                QString format = QString::fromStdString(r.type);
                if (r.type == pasteboardtypes::String) {
                    format = kTextMime;
                } else if (r.type == pasteboardtypes::TypedText) {
                    format = kTypedTextMime;
                } else if (r.type == pasteboardtypes::Concealed) {
                    mime->setData(kPasswordHintMime, "secret");
                    continue;
                } else if (r.type == pasteboardtypes::Transient) {
                    continue;  // no X11 convention for it
                }
                if (!mime->hasFormat(format)) {
                    // The typed-text marker carries no data of its own; every other type is
                    // written as it came, an empty text as an empty text.
                    const bool marker = r.type == pasteboardtypes::TypedText;
                    mime->setData(format, marker && data.isEmpty() ? QByteArray("1") : data);
                }
            }
        }
        {
            const Writing writing(m_writing);
            clipboard->setMimeData(mime, QClipboard::Clipboard);
        }
        ownChange();
        if (clipboard->mimeData(QClipboard::Clipboard) != mime) {
            // The server refused the selection to this process: Qt asks for it with the time
            // of the last event it has handled, which is older than another client's copy
            // that it has yet to hear of. A paste now would paste that client's contents.
            return false;
        }
        // New contents, which no other client has read yet.
        ++m_writes;
        m_readSinceWrite = false;
        m_replacedSinceWrite = false;
        m_writtenOwner = m_lastOwner;
        return true;
    }

    // A paste is a request for the selection's data that the pasting client sends when its
    // event loop has handled the key events; a busy client sends it late.
    void afterPasteboardRead(std::chrono::milliseconds limit, std::function<void()> work) override {
        if (!m_watch || m_readSinceWrite || m_replacedSinceWrite || m_writtenOwner == None ||
            clipboardOwner() != m_writtenOwner) {
            work();  // read already, or nobody will read it from this process any more
            return;
        }
        const std::uint64_t number = m_nextWaiter++;
        m_readWaiters.push_back({number, std::move(work)});
        m_timer(limit, [this, alive = std::weak_ptr<bool>(m_alive), number] {
            if (alive.lock()) {
                releaseReadWaiters(number);
            }
        });
    }

    // The work may outlive this system (it holds what it needs itself).
    void scheduleOnMainQueue(std::chrono::milliseconds delay, std::function<void()> work) override {
        m_timer(delay, std::move(work));
    }

    void pause(std::chrono::microseconds duration) override {
        std::this_thread::sleep_for(duration);
    }

    std::optional<ScriptRun> runAppleScript(const std::string&) override {
        ScriptRun run;
        run.errorMessage = "AppleScript is not available on this system";
        return run;
    }

private:
    // What the backend's requests learnt of one window; kept until the server tells that it
    // changed (a property event) or that the window is gone.
    struct WindowFacts {
        std::optional<std::string> resClass;
        std::int32_t pid = 0;
        std::optional<std::string> path;
        ActivationPolicy policy = ActivationPolicy::Regular;
    };
    struct DescribedWindow {
        Window window;
        WindowFacts facts;
    };
    // The active window as last read: the one the window manager (or, without one, the input
    // focus) names, and the application window at or above it.
    struct ActiveWindow {
        Window named = None;
        Window client = None;
    };
    // The events asked for on a window whose facts are kept: its properties, its end, and its
    // focus (which tells of a change where no window manager names the active window).
    static constexpr long kWindowEvents =
        PropertyChangeMask | StructureNotifyMask | FocusChangeMask;
    static constexpr std::size_t kMaxKnownWindows = 64;
    // How long no window may be named active before that is told.
    static constexpr std::chrono::milliseconds kVacancyDelay{100};

    // Marks this process's own writes of the selection while they run.
    class Writing {
    public:
        explicit Writing(bool& flag) : m_flag(flag) { m_flag = true; }
        ~Writing() { m_flag = false; }
        Writing(const Writing&) = delete;
        Writing& operator=(const Writing&) = delete;

    private:
        bool& m_flag;
    };

    // The connection's events are read as they come: its socket is watched on the main thread,
    // and events that a request's reply brought along are read before the thread sleeps.
    void watchEvents() {
        Display* d = m_display.get();
        m_activeWindowAtom = atom("_NET_ACTIVE_WINDOW");
        m_pidAtom = atom("_NET_WM_PID");
        m_stateAtom = atom("_NET_WM_STATE");
        XSelectInput(d, m_root, PropertyChangeMask);
        XFlush(d);
        m_notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(d), QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, &m_context,
                         [this] { readEvents(); });
        if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
            QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, &m_context,
                             [this] {
                                 if (XEventsQueued(m_display.get(), QueuedAlready) > 0) {
                                     readEvents();
                                 }
                             });
        }
    }

    // Handles every event that has arrived (without waiting for more).
    void readEvents() {
        if (!m_notifier) {
            return;
        }
        Display* d = m_display.get();
        while (XPending(d) > 0) {
            XEvent event{};
            XNextEvent(d, &event);
            handleEvent(event);
        }
    }

    void handleEvent(const XEvent& event) {
        switch (event.type) {
            case PropertyNotify: {
                const XPropertyEvent& p = event.xproperty;
                if (p.window == m_root) {
                    if (p.atom == m_activeWindowAtom) {
                        activeWindowNamed();
                    }
                } else if (p.atom == XA_WM_CLASS || p.atom == m_pidAtom || p.atom == m_stateAtom) {
                    m_windows.erase(p.window);
                    if (concernsActive(p.window)) {
                        frontmostMayHaveChanged();
                    }
                }
                break;
            }
            case DestroyNotify: {
                const Window w = event.xdestroywindow.window;
                m_windows.erase(w);
                if (concernsActive(w)) {
                    frontmostMayHaveChanged();
                }
                break;
            }
            case FocusIn:
            case FocusOut:
                frontmostMayHaveChanged();
                break;
            default:
                break;
        }
    }

    bool concernsActive(Window w) const {
        return !m_active || w == m_active->named || w == m_active->client;
    }

    // The window manager named another active window. Most name none for a moment while the
    // focus moves from one window to the next: that moment is told only when it lasts, so the
    // keypad does not hear of "nothing in front" between two windows.
    void activeWindowNamed() {
        m_active.reset();
        ++m_vacancy;  // a vacancy waiting to be told is void once anything else is named
        const auto named = longPropertyIfSet(m_root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
        if (!named || (!named->empty() && named->front() != None)) {
            frontmostMayHaveChanged();
            return;
        }
        m_timer(kVacancyDelay, [this, alive = std::weak_ptr<bool>(m_alive), vacancy = m_vacancy] {
            if (alive.lock() && vacancy == m_vacancy) {
                frontmostMayHaveChanged();
            }
        });
    }

    // Forgets the active window and tells the observer, once for all the events of one read.
    void frontmostMayHaveChanged() {
        m_active.reset();
        if (!m_onFrontmostChange || m_changeQueued) {
            return;
        }
        m_changeQueued = true;
        QMetaObject::invokeMethod(
            &m_context,
            [this] {
                m_changeQueued = false;
                if (m_onFrontmostChange) {
                    const auto observer = m_onFrontmostChange;  // it may replace itself
                    observer();
                }
            },
            Qt::QueuedConnection);
    }

    // Asks for a window's events (not the root window's: its mask is set once).
    void watch(Window w) {
        if (m_notifier && w != None && w != m_root) {
            XSelectInput(m_display.get(), w, kWindowEvents);
        }
    }

    // The active application window. While events are read, the answer is kept until an event
    // says it changed; a window that was read while it vanished is read again next time.
    Window activeWindow() {
        if (m_active) {
            return m_active->client;
        }
        Display* d = m_display.get();
        const std::uint64_t errors = QuietErrors::count(d);
        ActiveWindow active;
        if (const auto named = longPropertyIfSet(m_root, "_NET_ACTIVE_WINDOW", XA_WINDOW)) {
            // The window manager names it, and tells of each change on the root window.
            active.named = named->empty() ? None : static_cast<Window>(named->front());
        } else {
            Window focus = None;
            int revert = 0;
            XGetInputFocus(d, &focus, &revert);
            if (focus == None || focus == PointerRoot || focus == m_root) {
                return None;  // no window whose focus events would tell of a change
            }
            active.named = focus;
        }
        // Watched before it is read: its class may come after it became active.
        watch(active.named);
        active.client = active.named == None ? None : clientOf(active.named);
        if (m_notifier && QuietErrors::count(d) == errors) {
            m_active = active;
        }
        return active.client;
    }

    // A window's facts, from what is known of it or read now (and then kept while the window's
    // events are read).
    DescribedWindow knownWindow(Window w) {
        if (const auto it = m_windows.find(w); it != m_windows.end()) {
            return {w, it->second};
        }
        Display* d = m_display.get();
        const std::uint64_t errors = QuietErrors::count(d);
        watch(w);
        WindowFacts facts = readFacts(w);
        if (m_notifier && QuietErrors::count(d) == errors) {
            if (m_windows.size() >= kMaxKnownWindows) {
                m_windows.clear();
            }
            m_windows.emplace(w, facts);
        }
        return {w, std::move(facts)};
    }

    WindowFacts readFacts(Window w) const {
        WindowFacts facts;
        XClassHint hint{};
        if (XGetClassHint(m_display.get(), w, &hint)) {
            if (hint.res_class && *hint.res_class) {
                facts.resClass = hint.res_class;
            }
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        if (const auto pid = longProperty(w, "_NET_WM_PID", XA_CARDINAL); !pid.empty()) {
            facts.pid = static_cast<std::int32_t>(pid.front());
            const QFileInfo exe(QStringLiteral("/proc/%1/exe").arg(facts.pid));
            if (const QString target = exe.symLinkTarget(); !target.isEmpty()) {
                facts.path = target.toStdString();
            }
        }
        const auto state = longProperty(w, "_NET_WM_STATE", XA_ATOM);
        if (std::find(state.begin(), state.end(), atom("_NET_WM_STATE_SKIP_TASKBAR")) !=
            state.end()) {
            facts.policy = ActivationPolicy::Accessory;
        }
        return facts;
    }

    std::unique_ptr<X11Application> applicationOf(const DescribedWindow& described) const {
        auto app = std::make_unique<X11Application>();
        app->name = described.facts.resClass;
        app->bundleId = described.facts.resClass;
        app->path = described.facts.path;
        app->pid = described.facts.pid;
        app->policy = described.facts.policy;
        // Used only while the call that described the window runs; the window may be gone by
        // then, which makes the read fail quietly: no icon.
        app->loadIcon = [this, w = described.window] { return largestIcon(w); };
        return app;
    }

    // The selection was given new contents by this process (not through this backend): what
    // waited for the typed text to be read waits no longer, since it is gone.
    void contentsReplaced() {
        ++m_changeCount;
        m_replacedSinceWrite = true;
        QTimer::singleShot(0, &m_context, [this, written = m_writes] {
            if (written == m_writes) {
                releaseReadWaiters();
            }
        });
    }

    QClipboard* clipboard() const {
        return qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                   ? QGuiApplication::clipboard()
                   : nullptr;
    }

    Atom atom(const char* name) const { return XInternAtom(m_display.get(), name, False); }

    Window clipboardOwner() const { return XGetSelectionOwner(m_display.get(), atom("CLIPBOARD")); }

    // Another client was answered with the contents of write number `written`.
    void contentsRead(std::uint64_t written) {
        if (written == m_writes) {
            m_readSinceWrite = true;
            releaseReadWaiters();
        }
    }

    // Runs the work waiting for a reader: all of it, or the one piece with this number.
    void releaseReadWaiters(std::optional<std::uint64_t> only = std::nullopt) {
        std::vector<ReadWaiter> due;
        for (auto it = m_readWaiters.begin(); it != m_readWaiters.end();) {
            if (!only || it->number == *only) {
                due.push_back(std::move(*it));
                it = m_readWaiters.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& waiter : due) {
            waiter.work();
        }
    }

    // A change this process made: counted, and its owner (Qt's window, or none after a clear)
    // taken as the current one.
    void ownChange() {
        ++m_changeCount;
        m_lastOwner = clipboardOwner();
    }

    // The items of a 32-bit property (windows, atoms, cardinals), as longs; none when the
    // window has no such property (or is gone).
    std::optional<std::vector<unsigned long>> longPropertyIfSet(Window w, const char* name,
                                                                Atom type) const {
        Atom actualType = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* raw = nullptr;
        if (XGetWindowProperty(m_display.get(), w, atom(name), 0, 1 << 20, False, type, &actualType,
                               &format, &count, &after, &raw) != Success) {
            return std::nullopt;
        }
        XOwned<unsigned char> owned(raw);
        if (actualType == None) {
            return std::nullopt;
        }
        if (!raw || format != 32) {
            return std::vector<unsigned long>();
        }
        const auto* values = reinterpret_cast<const unsigned long*>(raw);
        return std::vector<unsigned long>(values, values + count);
    }
    std::vector<unsigned long> longProperty(Window w, const char* name, Atom type) const {
        return longPropertyIfSet(w, name, type).value_or(std::vector<unsigned long>());
    }

    std::optional<std::string> textProperty(Window w, const char* name) const {
        Atom actualType = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* raw = nullptr;
        if (XGetWindowProperty(m_display.get(), w, atom(name), 0, 4096, False, atom("UTF8_STRING"),
                               &actualType, &format, &count, &after, &raw) != Success) {
            return std::nullopt;
        }
        XOwned<unsigned char> owned(raw);
        if (!raw || format != 8 || count == 0) {
            return std::nullopt;
        }
        return std::string(reinterpret_cast<const char*>(raw), count);
    }

    bool hasWmClass(Window w) const {
        XClassHint hint{};
        if (!XGetClassHint(m_display.get(), w, &hint)) {
            return false;
        }
        XFree(hint.res_name);
        XFree(hint.res_class);
        return true;
    }

    // The client window at or below w (the one with WM_CLASS), or w's top-level ancestor's.
    Window clientOf(Window w) const {
        for (Window current = w; current != None && current != m_root;) {
            if (hasWmClass(current)) {
                return current;
            }
            Window root = None, parent = None;
            Window* children = nullptr;
            unsigned int n = 0;
            if (!XQueryTree(m_display.get(), current, &root, &parent, &children, &n)) {
                return None;
            }
            XOwned<Window> owned(children);
            current = parent;
        }
        return None;
    }

    // The application windows: the window manager's client list, or without a window
    // manager the mapped top-level windows that name their class.
    std::vector<Window> clientWindows() const {
        std::vector<Window> windows;
        const auto list = longProperty(m_root, "_NET_CLIENT_LIST", XA_WINDOW);
        if (!list.empty()) {
            for (const auto w : list) {
                windows.push_back(static_cast<Window>(w));
            }
            return windows;
        }
        Window root = None, parent = None;
        Window* children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(m_display.get(), m_root, &root, &parent, &children, &n)) {
            return windows;
        }
        XOwned<Window> owned(children);
        for (unsigned int i = 0; i < n; ++i) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(m_display.get(), children[i], &attributes) &&
                attributes.map_state == IsViewable && !attributes.override_redirect &&
                hasWmClass(children[i])) {
                windows.push_back(children[i]);
            }
        }
        return windows;
    }

    // Brings a running window of that class forward; the window, or None.
    Window activateRunning(const std::string& bundleId) {
        const Window w = findWindowOfClass(bundleId);
        if (w != None) {
            activate(w);
        }
        return w;
    }

    Window findWindowOfClass(const std::string& bundleId) const {
        const QString wanted = QString::fromStdString(bundleId);
        for (const Window w : clientWindows()) {
            XClassHint hint{};
            if (!XGetClassHint(m_display.get(), w, &hint)) {
                continue;
            }
            const bool match =
                wanted.compare(QString::fromLocal8Bit(hint.res_class), Qt::CaseInsensitive) == 0 ||
                wanted.compare(QString::fromLocal8Bit(hint.res_name), Qt::CaseInsensitive) == 0;
            XFree(hint.res_name);
            XFree(hint.res_class);
            if (match) {
                return w;
            }
        }
        return None;
    }

    void activate(Window w) {
        Display* d = m_display.get();
        XMapRaised(d, w);
        if (longProperty(m_root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty()) {
            // No window manager: focus the window directly.
            XSetInputFocus(d, w, RevertToParent, CurrentTime);
        } else {
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = w;
            event.xclient.message_type = atom("_NET_ACTIVE_WINDOW");
            event.xclient.format = 32;
            event.xclient.data.l[0] = 2;  // from a pager: the request of the user
            event.xclient.data.l[1] = CurrentTime;
            XSendEvent(d, m_root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        }
        XFlush(d);
    }

    QImage largestIcon(Window w) const {
        const auto data = longProperty(w, "_NET_WM_ICON", XA_CARDINAL);
        QImage best;
        for (std::size_t i = 0; i + 2 <= data.size();) {
            const auto width = data[i], height = data[i + 1];
            if (width == 0 || height == 0 || width > 1024 || height > 1024 ||
                data.size() - i - 2 < width * height) {
                break;
            }
            if (best.isNull() || width * height > static_cast<unsigned long>(best.width()) *
                                                      static_cast<unsigned long>(best.height())) {
                QImage image(static_cast<int>(width), static_cast<int>(height),
                             QImage::Format_ARGB32);
                for (unsigned long y = 0; y < height; ++y) {
                    auto* line = reinterpret_cast<QRgb*>(image.scanLine(static_cast<int>(y)));
                    for (unsigned long x = 0; x < width; ++x) {
                        line[x] = static_cast<QRgb>(data[i + 2 + y * width + x] & 0xffffffffu);
                    }
                }
                best = image;
            }
            i += 2 + width * height;
        }
        return best;
    }

    DisplayHandle m_display;
    X11Timer m_timer;
    Window m_root = None;
    bool m_hasXTest = false;
    // Events of the connection (none without an event loop to read them on).
    std::unique_ptr<QSocketNotifier> m_notifier;
    Atom m_activeWindowAtom = None;
    Atom m_pidAtom = None;
    Atom m_stateAtom = None;
    std::optional<ActiveWindow> m_active;
    std::unordered_map<Window, WindowFacts> m_windows;
    std::function<void()> m_onFrontmostChange;
    bool m_changeQueued = false;
    std::uint64_t m_vacancy = 0;
    bool m_writing = false;
    StubPasteboard m_fallback;
    std::int64_t m_changeCount = 0;
    Window m_lastOwner = None;
    // Reading of what this process wrote to the selection.
    struct ReadWaiter {
        std::uint64_t number;
        std::function<void()> work;
    };
    std::unique_ptr<ClipboardWatch> m_watch;
    std::uint64_t m_writes = 0;
    bool m_readSinceWrite = false;
    // This process gave the selection other contents since (through Qt, not this backend).
    bool m_replacedSinceWrite = false;
    Window m_writtenOwner = None;
    std::uint64_t m_nextWaiter = 0;
    std::vector<ReadWaiter> m_readWaiters;
    // Tells the time limits that outlive this system that it is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    // Guards the queued reports and time limits: they go with this system. Last, so that it
    // goes first.
    QObject m_context;
};

}  // namespace

std::shared_ptr<HostSystem> createX11HostSystem(X11Timer timer) {
    DisplayHandle display(XOpenDisplay(nullptr));
    if (!display) {
        return nullptr;
    }
    return std::make_shared<X11HostSystem>(std::move(display), std::move(timer));
}

HostBackend createHostBackend() {
    if (auto system = createX11HostSystem()) {
        const char* display = std::getenv("DISPLAY");
        return HostBackend{std::move(system),
                           std::string("X11 (display ") + (display ? display : "") + ")"};
    }
    return HostBackend{createStubHostSystem(), "stub (no X11 display)"};
}

}  // namespace deskhand
