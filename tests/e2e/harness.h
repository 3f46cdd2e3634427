// The end-to-end harness: real processes on a private X server. Xvfb (-displayfd) with a small
// EWMH window manager, the local relay as its own process (so it can be killed), the Deskhand
// program, test windows that record what reaches them, a recording URL handler, and a keypad
// in this process built on keypad-sim's own session code.
//
// Every wait has a generous limit that only keeps a broken run from hanging; nothing here
// asserts how long anything takes.
#pragma once

#include <sys/types.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tests/support/x_session.h"

namespace deskhand::keypad {
class KeypadSession;
class KeypadStream;
}  // namespace deskhand::keypad

namespace deskhand::e2e {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a wait may take before it counts as failed: long, for a loaded machine.
constexpr milliseconds kPatience{45'000};

// Runs the Qt event loop (which collects the children's output) until pred holds.
bool waitFor(const std::function<bool()>& pred, milliseconds limit = kPatience);
// Runs the event loop for the given time (to let something that must not happen show up).
void settle(milliseconds time);

// The environment children start with: this process's, plus what the harness set.
QProcessEnvironment childEnvironment();
void setChildVariable(const QString& name, const QString& value);

// A child process whose standard output is collected line by line. It is killed with the
// harness process (PR_SET_PDEATHSIG), and by its destructor.
class Child {
public:
    explicit Child(std::string name);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool start(const QString& program, const QStringList& args,
               const QProcessEnvironment& env = childEnvironment());
    // Sends the output to PATH.out and PATH.err (appended) instead of pipes, from the next
    // start: a program that logs a lot never waits for a reader that is busy elsewhere.
    void logTo(const std::string& path) { m_logPath = path; }
    bool running() const;
    pid_t pid() const;
    const std::string& name() const { return m_name; }

    // The next line not yet taken that satisfies pred; the lines before it are taken too.
    std::optional<std::string> takeLine(const std::function<bool(const std::string&)>& pred,
                                        milliseconds limit = kPatience);
    // Every line printed so far (taken or not), and standard error.
    const std::vector<std::string>& lines() const { return m_lines; }
    std::string errorOutput() const;
    void write(const std::string& line);

    void kill9();
    // SIGTERM, then SIGKILL after the limit; returns whether it had ended by itself.
    bool stop(milliseconds limit = milliseconds(15'000));
    bool waitForExit(milliseconds limit = kPatience);
    // Ended by a signal, or with a non-zero code.
    bool crashed() const;
    int exitCode() const;

private:
    bool sanitizerToolFailedAtExit() const;
    void collect();

    std::string m_name;
    std::string m_logPath;
    std::unique_ptr<QProcess> m_process;
    std::string m_partial;
    std::vector<std::string> m_lines;
    std::size_t m_cursor = 0;
    std::string m_stderr;
};

// A program run to its end: its exit code (-1 when it crashed or hung) and output.
struct Run {
    int exitCode = -1;
    std::string out;
    std::string err;
};
Run runToEnd(const QString& program, const QStringList& args, milliseconds limit = kPatience);

// Xvfb with the openbox window manager; DISPLAY is set for this process and its children.
using XSession = xsession::XServer;

// Key presses and typing through XTest, as a person at the keyboard (xdotool).
bool typeKeys(const std::string& text);
bool pressKeys(const std::string& keys);  // "Return", "ctrl+a Tab"

// A running program's widgets, read through the accessibility bus (AT-SPI) as a screen reader
// reads them; found by accessible name, clicked with the mouse at their centre.
struct Widget {
    std::string role, name, text;
    bool showing = false, enabled = false, focused = false;
    int x = 0, y = 0, width = 0, height = 0;
};
class Accessibility {
public:
    explicit Accessibility(std::string application) : m_app(std::move(application)) {}
    // Every widget of the program, once; and as text, one a line, for a failure message.
    std::vector<Widget> widgets() const;
    std::string describe() const;
    // The first showing widget with that accessible name, waiting for it.
    std::optional<Widget> find(const std::string& name, milliseconds limit = kPatience) const;
    // Waits until some showing widget's name or text contains the text.
    std::optional<Widget> findText(const std::string& text, milliseconds limit = kPatience) const;
    // Moves the mouse to the widget's centre and clicks (xdotool).
    bool click(const std::string& name, milliseconds limit = kPatience) const;
    // Clicks into a text field and types the text, as a person does.
    bool typeInto(const std::string& name, const std::string& text) const;

private:
    std::string m_app;
};

// deskhand-relay as a process on a data directory; a restart keeps the port.
class RelayProcess {
public:
    explicit RelayProcess(std::string dataDir);
    ~RelayProcess();
    bool start();
    void kill9();
    bool stop();
    bool running() const { return m_child && m_child->running(); }
    bool crashed() const { return m_child && m_child->crashed(); }
    int port() const { return m_port; }
    std::string address() const { return "localhost:" + std::to_string(m_port); }
    std::string caFile() const { return m_dataDir + "/ca.pem"; }
    const std::string& dataDir() const { return m_dataDir; }
    // The last code mailed to an address, or none.
    std::optional<std::string> mailboxCode(const std::string& email) const;
    // deskhand-relay fault --data DIR ARGS...
    Run fault(const QStringList& args) const;

private:
    std::string m_dataDir;
    std::unique_ptr<Child> m_child;
    int m_port = 0;
};

// A test window (deskhand-test-window) of a WM_CLASS class, with its recorded events.
class TestWindow {
public:
    explicit TestWindow(std::string wmClass);
    // Ends the window's program and waits until the window manager has let go of the window,
    // so the next test starts on a screen without it.
    ~TestWindow();
    // Starts the program and waits until its window is managed.
    bool start();
    unsigned long window() const { return m_window; }
    pid_t pid() const { return m_child.pid(); }
    const std::string& wmClass() const { return m_class; }

    // The recorded events of one kind ("key", "text", "paste", ...), in order, not yet taken.
    std::vector<Json> events(const std::string& kind) const;
    // Waits until n events of the kind were recorded since the last clear().
    bool waitForEvents(const std::string& kind, std::size_t n, milliseconds limit = kPatience);
    void clear();
    // The key events as "press ctrl+c" / "release c" lines (modifier keys as plain keys).
    std::vector<std::string> keyLines() const;
    // Owns the CLIPBOARD with text; reads it back (none when nobody holds it).
    bool setClipboard(const std::string& text);
    std::optional<std::optional<std::string>> clipboard();
    bool running() const { return m_child.running(); }

private:
    std::vector<Json> parsed() const;

    std::string m_class;
    Child m_child;
    unsigned long m_window = 0;
    std::size_t m_from = 0;
};

// A URL handler for the session: a desktop entry, made the default for web, mail, telephone,
// file and folder links in private XDG directories, that writes each URL it is given to a file.
// xdg-open (which Qt's URL launcher runs) finds it.
class UrlRecorder {
public:
    explicit UrlRecorder(std::string root);
    bool install();
    // Environment variables a child needs to reach the handler.
    void applyTo(QProcessEnvironment& env) const;
    std::vector<std::string> urls() const;
    bool waitForUrl(const std::string& url, milliseconds limit = kPatience) const;

private:
    std::string m_root;
};

// A keypad in this process: keypad-sim's session code, with message identifiers of our own so
// every reply can be matched to its command.
class Keypad {
public:
    struct Received {
        Json payload;  // the payload as JSON (a string when it is not JSON)
        std::string messageId;
        Clock::time_point at;
    };

    Keypad(std::string relay, std::string caFile, std::string mailboxDir, std::string email,
           std::string hostname = "keypad-e2e");
    ~Keypad();

    // Signs in (once) and opens a stream; waits for the relay's first update.
    bool connect(milliseconds limit = kPatience);
    // Closes the stream (the session stays signed in).
    void disconnect();
    // Collects what arrived; returns false when the stream has ended.
    bool pump();
    bool streamOpen() const { return m_open; }
    const std::string& token() const { return m_token; }

    // The hostname of the first Deskhand client of the latest client update, or empty.
    std::string deskhand() const { return m_deskhand; }
    bool waitForDeskhand(milliseconds limit = kPatience);
    bool waitForNoDeskhand(milliseconds limit = kPatience);

    // Sends a command to the Deskhand client; returns its message identifier (empty on failure).
    std::string send(const std::string& payload);
    // The reply to a command, waiting for it.
    std::optional<Json> reply(const std::string& messageId, milliseconds limit = kPatience);
    // Sends and waits for the reply.
    std::optional<Json> command(const Json& payload, milliseconds limit = kPatience);
    // The next update of a type ("active_app_changed", ...) received after `after`.
    std::optional<Received> update(const std::string& type, Clock::time_point after,
                                   milliseconds limit = kPatience);
    // Round trips to one client with the same payload, each waiting for its reply (blocking,
    // without the event loop); the time of each in microseconds, empty on a failure.
    std::vector<double> roundTrips(const std::string& to, const std::string& payload, int n,
                                   milliseconds limit = kPatience);
    // The hostnames of the Deskhand clients of the latest client update.
    const std::vector<std::string>& deskhands() const { return m_deskhands; }
    // Everything received, in order, and the relay's error texts.
    const std::vector<Received>& received() const { return m_received; }
    const std::vector<std::string>& relayErrors() const { return m_errors; }
    // How many messages carried each identifier.
    std::size_t count(const std::string& messageId) const;

private:
    std::string m_relay, m_ca, m_mailbox, m_email, m_hostname;
    std::unique_ptr<keypad::KeypadSession> m_session;
    std::unique_ptr<keypad::KeypadStream> m_stream;
    std::string m_token;
    bool m_open = false;
    bool m_updateSeen = false;
    std::string m_deskhand;
    std::vector<std::string> m_deskhands;
    std::vector<Received> m_received;
    std::unordered_map<std::string, std::size_t> m_idCounts;
    std::vector<std::string> m_errors;
    long long m_nextId = 0;
};

// Signs an account in with the generated stubs as the given client type ("keypad" or
// "deskhand"), registering it first if needed; the token, or empty on a failure.
std::string signInAs(const RelayProcess& relay, const std::string& email,
                     const std::string& clientType);

// The account's keypad configuration as GetConfig returns it, or none on a failure.
std::optional<std::string> getConfig(const RelayProcess& relay, const std::string& token);

// The Deskhand program against a relay, in a private home (its preferences) and with the URL
// recorder as the session's handler. The update feed points at a closed local port unless
// given; the keychain is whatever Secret Service the harness runs under.
class DeskhandProcess {
public:
    DeskhandProcess(const RelayProcess& relay, std::string home, const UrlRecorder& urls);
    bool start(const std::map<QString, QString>& extra = {}, const QStringList& arguments = {});
    // Stores a session as Deskhand does (keychain and preferences), or clears it.
    bool seedSession(const std::string& token, const std::string& email);
    bool clearSession();
    QProcessEnvironment environment() const;
    // Whether its widgets are offered on the accessibility bus (on by default, for the tests;
    // benchmarks turn it off, as a bare window has it off).
    void setAccessible(bool on) { m_accessible = on; }
    bool stop() { return m_child.stop(); }
    void kill9() { m_child.kill9(); }
    bool running() const { return m_child.running(); }
    bool crashed() const { return m_child.crashed(); }
    pid_t pid() const { return m_child.pid(); }
    Child& child() { return m_child; }
    static QString program();

private:
    const RelayProcess& m_relay;
    std::string m_home;
    const UrlRecorder& m_urls;
    bool m_accessible = true;
    Child m_child{"Deskhand"};
};

// Resident memory (kB) and open descriptors of a process, from /proc; -1 when it is gone.
long residentKb(pid_t pid);
int openDescriptors(pid_t pid);
// User plus system CPU time of a process so far, in seconds, from /proc/PID/stat.
double cpuSeconds(pid_t pid);

}  // namespace deskhand::e2e
