// deskhand-test-window: a plain X client that owns one top-level window and reports, as one JSON
// line each on standard output, what reaches it: every key press and release with its modifiers,
// the text the keys produce, and the text of every Ctrl+V paste (read from the CLIPBOARD
// selection at that moment). It can also own the CLIPBOARD itself and report who holds what.
//
//   deskhand-test-window --class NAME [--title TITLE]
//
// Commands on standard input, one a line:
//   set-clipboard JSON   own the CLIPBOARD with the text of a JSON string (which may hold
//                        line breaks)                            -> {"event":"owned"}
//   get-clipboard        read the CLIPBOARD as UTF-8 text         ->
//   {"event":"clipboard","text":...} quit
// Events: {"event":"ready","window":ID,"pid":PID}, {"event":"focus","in":BOOL},
//   {"event":"key","type":"press"|"release","key":KEYSYM,"modifiers":[...]},
//   {"event":"text","text":...}, {"event":"paste","text":...|null},
//   {"event":"lost-clipboard"}.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

namespace {

using Json = nlohmann::ordered_json;

void emit(const Json& json) {
    std::cout << json.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
}

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

class TestWindow {
public:
    TestWindow(Display* display, const std::string& wmClass, const std::string& title)
        : m_d(display) {
        m_clipboard = atom("CLIPBOARD");
        m_utf8 = atom("UTF8_STRING");
        m_targets = atom("TARGETS");
        m_pasteProperty = atom("DESKHAND_TEST_PASTE");
        m_readProperty = atom("DESKHAND_TEST_READ");
        m_deleteWindow = atom("WM_DELETE_WINDOW");

        const int screen = DefaultScreen(m_d);
        m_window = XCreateSimpleWindow(m_d, RootWindow(m_d, screen), 40, 40, 320, 200, 1,
                                       BlackPixel(m_d, screen), WhitePixel(m_d, screen));
        std::vector<char> name(wmClass.begin(), wmClass.end());
        name.push_back('\0');
        XClassHint hint{};
        hint.res_name = name.data();
        hint.res_class = name.data();
        XSetClassHint(m_d, m_window, &hint);
        XStoreName(m_d, m_window, title.c_str());
        XChangeProperty(m_d, m_window, atom("_NET_WM_NAME"), m_utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()),
                        static_cast<int>(title.size()));
        const long pid = getpid();
        XChangeProperty(m_d, m_window, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
        // A 32x32 icon, so the window is described with one like an application.
        std::vector<long> icon = {32, 32};
        for (int i = 0; i < 32 * 32; ++i) {
            icon.push_back(static_cast<long>(
                0xff000000u | (static_cast<unsigned>(i) * 2654435761u & 0x00ffffffu)));
        }
        XChangeProperty(m_d, m_window, atom("_NET_WM_ICON"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(icon.data()),
                        static_cast<int>(icon.size()));
        XSetWMProtocols(m_d, m_window, &m_deleteWindow, 1);
        XWMHints wmHints{};
        wmHints.flags = InputHint;
        wmHints.input = True;
        XSetWMHints(m_d, m_window, &wmHints);
        XSelectInput(m_d, m_window,
                     KeyPressMask | KeyReleaseMask | FocusChangeMask | StructureNotifyMask |
                         PropertyChangeMask | ExposureMask);
        XMapWindow(m_d, m_window);
        XFlush(m_d);
    }

    // Runs until "quit", the end of standard input or the window's closing.
    int run() {
        const int xfd = ConnectionNumber(m_d);
        std::string pending;
        bool stdinOpen = true;
        while (!m_done) {
            while (XPending(m_d) > 0 && !m_done) {
                XEvent event;
                XNextEvent(m_d, &event);
                handle(event);
            }
            if (m_done) {
                break;
            }
            pollfd fds[2] = {{xfd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
            const int n = ::poll(fds, stdinOpen ? 2 : 1, -1);
            if (n < 0) {
                continue;
            }
            if (stdinOpen && (fds[1].revents & (POLLIN | POLLHUP))) {
                char buffer[4096];
                const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
                if (got <= 0) {
                    stdinOpen = false;
                    m_done = true;
                    break;
                }
                pending.append(buffer, static_cast<std::size_t>(got));
                for (auto nl = pending.find('\n'); nl != std::string::npos;
                     nl = pending.find('\n')) {
                    command(pending.substr(0, nl));
                    pending.erase(0, nl + 1);
                }
            }
            if (fds[0].revents & (POLLERR | POLLHUP)) {
                return 1;
            }
        }
        return 0;
    }

private:
    Atom atom(const char* name) const { return XInternAtom(m_d, name, False); }

    void command(const std::string& line) {
        if (line.rfind("set-clipboard ", 0) == 0) {
            const Json text =
                Json::parse(line.substr(std::strlen("set-clipboard ")), nullptr, false);
            if (!text.is_string()) {
                emit({{"event", "not-owned"}});
                return;
            }
            m_owned = text.get<std::string>();
            XSetSelectionOwner(m_d, m_clipboard, m_window, m_lastTime);
            m_isOwner = XGetSelectionOwner(m_d, m_clipboard) == m_window;
            emit({{"event", m_isOwner ? "owned" : "not-owned"}});
        } else if (line == "get-clipboard") {
            if (XGetSelectionOwner(m_d, m_clipboard) == None) {
                emit({{"event", "clipboard"}, {"text", nullptr}});
                return;
            }
            XConvertSelection(m_d, m_clipboard, m_utf8, m_readProperty, m_window, CurrentTime);
            m_requests.push_back(false);
            XFlush(m_d);
        } else if (line == "quit") {
            m_done = true;
        }
    }

    static Json modifiers(unsigned int state) {
        Json list = Json::array();
        for (const auto& [mask, label] :
             {std::pair{ControlMask, "ctrl"}, std::pair{Mod1Mask, "alt"},
              std::pair{ShiftMask, "shift"}, std::pair{Mod4Mask, "super"}}) {
            if (state & mask) {
                list.push_back(label);
            }
        }
        return list;
    }

    void handle(XEvent& event) {
        switch (event.type) {
            case MapNotify:
                if (!m_ready) {
                    m_ready = true;
                    emit({{"event", "ready"},
                          {"window", static_cast<unsigned long>(m_window)},
                          {"pid", static_cast<long>(getpid())}});
                }
                break;
            case FocusIn:
            case FocusOut:
                if (event.xfocus.mode == NotifyNormal || event.xfocus.mode == NotifyWhileGrabbed) {
                    emit({{"event", "focus"}, {"in", event.type == FocusIn}});
                }
                break;
            case KeyPress:
            case KeyRelease: {
                m_lastTime = event.xkey.time;
                const KeySym sym = XLookupKeysym(&event.xkey, 0);
                const char* name = XKeysymToString(sym);
                emit({{"event", "key"},
                      {"type", event.type == KeyPress ? "press" : "release"},
                      {"key", name ? name : "?"},
                      {"modifiers", modifiers(event.xkey.state)}});
                if (event.type != KeyPress) {
                    break;
                }
                if ((event.xkey.state & ControlMask) && sym == XK_v) {
                    XConvertSelection(m_d, m_clipboard, m_utf8, m_pasteProperty, m_window,
                                      event.xkey.time);
                    m_requests.push_back(true);
                    XFlush(m_d);
                } else if (!(event.xkey.state & (ControlMask | Mod1Mask | Mod4Mask))) {
                    char text[32];
                    KeySym ignored = NoSymbol;
                    const int n = XLookupString(&event.xkey, text, sizeof text, &ignored, nullptr);
                    if (n > 0) {
                        emit({{"event", "text"}, {"text", std::string(text, n)}});
                    }
                }
                break;
            }
            case SelectionNotify: {
                const auto text = event.xselection.property == None
                                      ? std::nullopt
                                      : readProperty(event.xselection.property);
                // Answers come in the order of the requests.
                bool paste = event.xselection.property == m_pasteProperty;
                if (!m_requests.empty()) {
                    paste = m_requests.front();
                    m_requests.pop_front();
                }
                Json value = text ? Json(*text) : Json(nullptr);
                emit({{"event", paste ? "paste" : "clipboard"}, {"text", value}});
                break;
            }
            case SelectionRequest:
                answer(event.xselectionrequest);
                break;
            case SelectionClear:
                if (event.xselectionclear.selection == m_clipboard) {
                    m_isOwner = false;
                    emit({{"event", "lost-clipboard"}});
                }
                break;
            case ClientMessage:
                if (static_cast<Atom>(event.xclient.data.l[0]) == m_deleteWindow) {
                    m_done = true;
                }
                break;
            case PropertyNotify:
                m_lastTime = event.xproperty.time;
                break;
            default:
                break;
        }
    }

    std::optional<std::string> readProperty(Atom property) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_d, m_window, property, 0, 1 << 22, True, AnyPropertyType, &type,
                               &format, &count, &after, &data) != Success) {
            return std::nullopt;
        }
        std::unique_ptr<unsigned char, int (*)(void*)> owned(data, XFree);
        if (!data || format != 8) {
            return std::nullopt;
        }
        return std::string(reinterpret_cast<const char*>(data), count);
    }

    void answer(const XSelectionRequestEvent& request) {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = request.display;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        reply.xselection.property = None;
        const Atom property = request.property == None ? request.target : request.property;
        const Atom textPlain = atom("text/plain");
        const Atom textPlainUtf8 = atom("text/plain;charset=utf-8");
        if (m_isOwner && request.selection == m_clipboard) {
            if (request.target == m_targets) {
                const Atom targets[] = {m_targets, m_utf8, XA_STRING, textPlain, textPlainUtf8};
                XChangeProperty(m_d, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(targets),
                                static_cast<int>(std::size(targets)));
                reply.xselection.property = property;
            } else if (request.target == m_utf8 || request.target == XA_STRING ||
                       request.target == textPlain || request.target == textPlainUtf8) {
                XChangeProperty(m_d, request.requestor, property, request.target, 8,
                                PropModeReplace,
                                reinterpret_cast<const unsigned char*>(m_owned.data()),
                                static_cast<int>(m_owned.size()));
                reply.xselection.property = property;
            }
        }
        XSendEvent(m_d, request.requestor, False, NoEventMask, &reply);
        XFlush(m_d);
    }

    Display* m_d;
    Window m_window = None;
    Atom m_clipboard, m_utf8, m_targets, m_pasteProperty, m_readProperty, m_deleteWindow;
    Time m_lastTime = CurrentTime;
    std::string m_owned;
    std::deque<bool> m_requests;  // pending conversions: true for a paste
    bool m_isOwner = false;
    bool m_ready = false;
    bool m_done = false;
};

}  // namespace

int main(int argc, char** argv) {
    std::string wmClass = "deskhand-test-window";
    std::string title = "Deskhand test window";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--class") {
            wmClass = argv[i + 1];
        } else if (flag == "--title") {
            title = argv[i + 1];
        } else {
            std::cerr << "usage: deskhand-test-window --class NAME [--title TITLE]\n";
            return 64;
        }
    }
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display) {
        std::cerr << "deskhand-test-window: cannot open the display\n";
        return 1;
    }
    TestWindow window(display.get(), wmClass, title);
    return window.run();
}
