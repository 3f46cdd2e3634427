/*
 * Runs the programs of an end-to-end test as child processes, drives their windows with xdotool
 * and reads back what they show, print, open in a browser or answer through the relay. Nearly
 * every wait goes through waitFor(), which keeps Qt's event loop turning so that process output
 * and exits are noticed while a condition is polled. Child collects output lines; the relay, test
 * window and Deskhand wrappers are built on it. A relay has to be running before a keypad connects
 * or Deskhand starts, since both depend on its address. The last functions read a process's
 * memory, descriptors and CPU time from /proc.
 */
#include "tests/e2e/harness.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "tools/keypad/keypad_session.h"

namespace deskhand::e2e {

namespace fs = std::filesystem;

namespace {

// A function-local static, built on first use, holds the overrides for the whole run. There is no
// lock, so it is meant to be touched from one thread.
std::map<QString, QString>& childVariables() {
    static std::map<QString, QString> variables;
    return variables;
}

// A file that is missing or cannot be opened yields an empty string, not an error. The callers
// build on that: urls() then returns no entries, and residentKb() and cpuSeconds() return -1 for a
// process that has gone.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace

// The predicate runs at least once, even with a limit of zero, and may have side effects such as
// collecting output. The limit is looked at only between calls, so a predicate that itself waits,
// as those around find() do, can push the total time past it.
bool waitFor(const std::function<bool()>& pred, milliseconds limit) {
    QDeadlineTimer deadline(limit);
    while (!pred()) {
        if (deadline.hasExpired()) {
            // One last look after the deadline: the events handled in the previous round may have
            // just made the condition true.
            return pred();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

// Unlike waitFor() this has no early way out: it handles events for the full time, for tests that
// must show that nothing happens.
void settle(milliseconds time) {
    QDeadlineTimer deadline(time);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
}

QProcessEnvironment childEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // gRPC's c-ares resolver leaves allocations that LeakSanitizer would report at exit.
    env.insert("GRPC_DNS_RESOLVER", "native");
    // The overrides go in last, so they win over both the inherited environment and the resolver
    // setting above.
    for (const auto& [name, value] : childVariables()) {
        env.insert(name, value);
    }
    return env;
}

// Affects only environments built afterwards; a child that already runs keeps the one it was
// started with. Setting the same name again replaces the value.
void setChildVariable(const QString& name, const QString& value) {
    childVariables()[name] = value;
}

// ---- Child

std::string Child::errorOutput() const {
    // With a log path the child's stderr goes straight to a file and m_stderr stays empty, so the
    // text has to come from that file. Only its tail is returned: of 25,000 bytes, the last
    // 20,000.
    if (m_logPath.empty()) {
        return m_stderr;
    }
    const std::string all = readFile(m_logPath + ".err");
    return all.size() > 20'000 ? all.substr(all.size() - 20'000) : all;
}

Child::Child(std::string name) : m_name(std::move(name)) {}

// A child that is still running is killed outright, without the chance to end that stop() gives.
Child::~Child() {
    if (running()) {
        kill9();
    }
}

// Can be called again on the same object: each start makes a new QProcess and drops the lines, the
// partial line and the read position of the previous run. Returns false, with a message on stderr,
// when the program does not start within 30 seconds.
bool Child::start(const QString& program, const QStringList& args, const QProcessEnvironment& env) {
    m_process = std::make_unique<QProcess>();
    m_partial.clear();
    m_lines.clear();
    m_cursor = 0;
    m_stderr.clear();
    m_process->setProcessEnvironment(env);
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    if (!m_logPath.empty()) {
        // Append keeps what an earlier run wrote when the same child is started again. While
        // stdout goes to a file, collect() receives nothing, so takeLine() has no lines to match.
        m_process->setStandardOutputFile(QString::fromStdString(m_logPath + ".out"),
                                         QIODevice::Append);
        m_process->setStandardErrorFile(QString::fromStdString(m_logPath + ".err"),
                                        QIODevice::Append);
    }
    // The child dies with the harness, even when the harness itself is killed.
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // The process is also the context object, so the connection goes away with it when a later
    // start() replaces it.
    QObject::connect(m_process.get(), &QProcess::readyReadStandardOutput, m_process.get(),
                     [this] { collect(); });
    QObject::connect(m_process.get(), &QProcess::readyReadStandardError, m_process.get(), [this] {
        m_stderr += m_process->readAllStandardError().toStdString();
        // Caps the memory a noisy child can use. Cutting to half the cap means the front is not
        // erased again on each read: at 1,048,600 bytes the first 524,312 go and the newest
        // 524,288 stay.
        if (m_stderr.size() > (1u << 20)) {
            m_stderr.erase(0, m_stderr.size() - (1u << 19));
        }
    });
    m_process->start(program, args);
    if (!m_process->waitForStarted(30'000)) {
        std::cerr << "e2e: cannot start " << m_name << " (" << program.toStdString()
                  << "): " << m_process->errorString().toStdString() << "\n";
        return false;
    }
    return true;
}

// Output arrives in chunks that need not end at a line break. From "ab\ncd" the line "ab" is
// stored and "cd" waits in m_partial for the rest; a last line without a newline therefore never
// reaches m_lines.
void Child::collect() {
    m_partial += m_process->readAllStandardOutput().toStdString();
    for (auto nl = m_partial.find('\n'); nl != std::string::npos; nl = m_partial.find('\n')) {
        m_lines.push_back(m_partial.substr(0, nl));
        m_partial.erase(0, nl + 1);
    }
}

bool Child::running() const {
    return m_process && m_process->state() != QProcess::NotRunning;
}

// Zero stands for no process: either none was started, or QProcess reports 0 because it is not
// running. Check for it before passing the value to kill() or to the /proc functions.
pid_t Child::pid() const {
    return m_process ? static_cast<pid_t>(m_process->processId()) : 0;
}

// Returns the first line from the read position on that satisfies the predicate. Lines passed over
// are consumed too: after a match on the third of three lines, a later call sees neither of the
// first two. They stay in m_lines, so readers that index it directly still find them.
std::optional<std::string> Child::takeLine(const std::function<bool(const std::string&)>& pred,
                                           milliseconds limit) {
    std::optional<std::string> found;
    waitFor(
        [&] {
            // Reads directly as well as through the signal, so that output already waiting is
            // examined before the test for an ended child below.
            if (m_process) {
                collect();
            }
            for (; m_cursor < m_lines.size(); ++m_cursor) {
                if (pred(m_lines[m_cursor])) {
                    // The position moves past the match, so the next call starts on the line after
                    // it and does not return the same one twice.
                    found = m_lines[m_cursor++];
                    return true;
                }
            }
            // Ends the wait early once the child has exited and its output is used up, since no
            // more lines can come. The result is then still empty, which is why the return value
            // of waitFor() is not used.
            return !running() && m_process && m_process->bytesAvailable() == 0;
        },
        limit);
    return found;
}

void Child::write(const std::string& line) {
    if (m_process) {
        m_process->write(QByteArray::fromStdString(line + "\n"));
        // Pushes the line out now, for up to 5 seconds, because the caller may not run the event
        // loop soon.
        m_process->waitForBytesWritten(5'000);
    }
}

void Child::kill9() {
    if (running()) {
        ::kill(static_cast<pid_t>(m_process->processId()), SIGKILL);
        // Waiting reaps the process and updates its state, so running() is false afterwards and a
        // restart can follow at once.
        m_process->waitForFinished(30'000);
    }
}

// True means the child had already ended or left by itself after SIGTERM; false means it ignored
// that for the whole limit and was killed. A test can thus check for an orderly shutdown.
bool Child::stop(milliseconds limit) {
    if (!running()) {
        return true;
    }
    m_process->terminate();
    if (waitForExit(limit)) {
        return true;
    }
    kill9();
    return false;
}

bool Child::waitForExit(milliseconds limit) {
    return waitFor([&] { return !running(); }, limit);
}

// Counts an exit by signal and any non-zero exit code alike. It goes through exitCode(), so a
// failure of LeakSanitizer's own tracer does not count as a crash. A child that never started or
// still runs has not crashed.
bool Child::crashed() const {
    if (!m_process || running()) {
        return false;
    }
    return m_process->exitStatus() == QProcess::CrashExit || exitCode() != 0;
}

// LeakSanitizer's check at exit stops every thread through a tracer of its own, which can
// itself fail on a loaded machine ("Tracer caught signal 11") while the program's threads end,
// and then exits with 1. That says nothing of the program: the exit counts as the program's
// own when the log shows that failure and no report (a leak, a memory error, undefined
// behaviour) at all.
bool Child::sanitizerToolFailedAtExit() const {
    // Asks the QProcess for its code directly: exitCode() calls this method, so using it here
    // would recurse without end.
    if (!m_process || running() || m_process->exitStatus() != QProcess::NormalExit ||
        m_process->exitCode() != 1) {
        return false;
    }
    const std::string log = errorOutput();
    const auto has = [&](const char* text) { return log.find(text) != std::string::npos; };
    return has("LeakSanitizer has encountered a fatal error") && has("Tracer caught signal") &&
           !has("ERROR: LeakSanitizer: detected memory leaks") && !has("ERROR: AddressSanitizer") &&
           !has("runtime error:");
}

// Gives -1 when nothing was ever started. Otherwise the process's own code, except for the one
// sanitizer case that is turned into 0.
int Child::exitCode() const {
    if (!m_process) {
        return -1;
    }
    if (sanitizerToolFailedAtExit()) {
        std::cerr << "e2e: " << m_name
                  << ": LeakSanitizer's tracer failed at exit (no report); its exit counts as 0\n";
        return 0;
    }
    return m_process->exitCode();
}

// For short helper programs whose output matters only once they have ended. If the program cannot
// start or overruns the limit, a default Run comes back without the output gathered so far, so
// look at the exit code before trusting an empty result.
Run runToEnd(const QString& program, const QStringList& args, milliseconds limit) {
    QProcess process;
    process.setProcessEnvironment(childEnvironment());
    process.start(program, args);
    if (!process.waitForStarted(30'000)) {
        return {};
    }
    // Gives the program end-of-file on its standard input, so one that reads it does not wait for
    // ever.
    process.closeWriteChannel();
    Run run;
    if (!waitFor([&] { return process.state() == QProcess::NotRunning; }, limit)) {
        process.kill();
        process.waitForFinished(10'000);
        return run;
    }
    // The exit code of a process ended by a signal has no meaning, so -1 takes its place and tests
    // for zero fail as they should.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    return run;
}

bool typeKeys(const std::string& text) {
    // The "--" ends xdotool's options, so a text such as "-5" is typed and not read as an option.
    // The keys go to whichever window has the focus.
    return runToEnd("xdotool", {"type", "--delay", "30", "--", QString::fromStdString(text)})
               .exitCode == 0;
}

bool pressKeys(const std::string& keys) {
    QStringList args{"key", "--delay", "30"};
    // Each chord becomes an argument of its own: "ctrl+a BackSpace" is passed as "ctrl+a" and
    // "BackSpace" and pressed in that order.
    args += QString::fromStdString(keys).split(' ', Qt::SkipEmptyParts);
    return runToEnd("xdotool", args).exitCode == 0;
}

// ---- Accessibility

std::vector<Widget> Accessibility::widgets() const {
    const Run run =
        runToEnd("/usr/bin/python3", {DESKHAND_ATSPI_QUERY, QString::fromStdString(m_app), "dump"});
    std::vector<Widget> out;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) {
        // With exceptions turned off, a line that is not JSON gives a discarded value, which is no
        // object, and is skipped like an error line.
        const Json j = Json::parse(line, nullptr, false);
        if (!j.is_object() || j.contains("error")) {
            continue;
        }
        Widget w;
        w.role = j.value("role", "");
        w.name = j.value("name", "");
        w.text = j["text"].is_string() ? j["text"].get<std::string>() : "";
        w.showing = j.value("showing", false);
        w.enabled = j.value("enabled", false);
        w.focused = j.value("focused", false);
        w.x = j.value("x", 0);
        w.y = j.value("y", 0);
        w.width = j.value("width", 0);
        w.height = j.value("height", 0);
        out.push_back(std::move(w));
    }
    return out;
}

std::string Accessibility::describe() const {
    std::string out;
    for (const auto& w : widgets()) {
        out += w.role + " \"" + w.name + "\"" + (w.text.empty() ? "" : " text \"" + w.text + "\"") +
               (w.showing ? "" : " (hidden)") + (w.enabled ? "" : " (disabled)") + "\n";
    }
    return out;
}

// Needs the exact name and takes the first showing widget in the order of the dump. Hidden ones
// are passed over, so a hidden duplicate earlier in the list does not get in the way.
std::optional<Widget> Accessibility::find(const std::string& name, milliseconds limit) const {
    std::optional<Widget> found;
    waitFor(
        [&] {
            for (const auto& w : widgets()) {
                if (w.showing && w.name == name) {
                    found = w;
                    return true;
                }
            }
            return false;
        },
        limit);
    return found;
}

// Matches a part of either the name or the text: "saved" finds a label "Changes saved." as well as
// a field that contains the word.
std::optional<Widget> Accessibility::findText(const std::string& text, milliseconds limit) const {
    std::optional<Widget> found;
    waitFor(
        [&] {
            for (const auto& w : widgets()) {
                if (w.showing && (w.name.find(text) != std::string::npos ||
                                  w.text.find(text) != std::string::npos)) {
                    found = w;
                    return true;
                }
            }
            return false;
        },
        limit);
    return found;
}

bool Accessibility::click(const std::string& name, milliseconds limit) const {
    // A person clicks a button once it is there and enabled.
    std::optional<Widget> w;
    waitFor(
        [&] {
            // The short inner limit lets the outer wait come back to check its own deadline, and
            // each round replaces the previous position and state.
            w = find(name, milliseconds(2'000));
            return w && w->enabled && w->width > 0 && w->height > 0;
        },
        limit);
    // After a timeout w may still hold a widget that is disabled or has no size, so being found is
    // not enough to click it.
    if (!w || !w->enabled || w->width <= 0 || w->height <= 0) {
        return false;
    }
    // Aims at the middle of the widget: with x 100 and width 41 the pointer goes to 100 + 20 =
    // 120.
    return runToEnd("xdotool", {"mousemove", QString::number(w->x + w->width / 2),
                                QString::number(w->y + w->height / 2), "click", "1"})
               .exitCode == 0;
}

bool Accessibility::typeInto(const std::string& name, const std::string& text) const {
    // Click into the field, wait for the focus, replace its text, and read it back; a busy
    // machine may drop a click, so try again a few times.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // click() has already waited for the widget up to its own limit, so its failure ends the
        // method; only lost focus, failed key presses or a wrong text lead to another attempt.
        if (!click(name)) {
            return false;
        }
        const bool focused = waitFor(
            [&] {
                const auto w = find(name, milliseconds(2'000));
                return w && w->focused;
            },
            milliseconds(10'000));
        // The order matters: keys sent before the field has the focus would land in some other
        // widget, and text typed before the old content is cleared would be added to it.
        if (!focused || !pressKeys("ctrl+a BackSpace") || !typeKeys(text)) {
            continue;
        }
        if (waitFor(
                [&] {
                    const auto w = find(name, milliseconds(2'000));
                    return w && w->text == text;
                },
                milliseconds(10'000))) {
            return true;
        }
    }
    return false;
}

// ---- RelayProcess

RelayProcess::RelayProcess(std::string dataDir) : m_dataDir(std::move(dataDir)) {}
RelayProcess::~RelayProcess() {
    stop();
}

bool RelayProcess::start() {
    m_child = std::make_unique<Child>("deskhand-relay");
    const QString listen = QStringLiteral("127.0.0.1:%1").arg(m_port);
    if (!m_child->start(DESKHAND_RELAY_EXE,
                        {"--listen", listen, "--data", QString::fromStdString(m_dataDir)})) {
        return false;
    }
    const std::string prefix = "listening on 127.0.0.1:";
    // Waiting for this line also shows that the relay accepts connections before any client is
    // started. If the relay exits first, the wait ends early and its error output is printed.
    const auto line =
        m_child->takeLine([&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    if (!line) {
        std::cerr << "e2e: the relay did not start: " << m_child->errorOutput() << "\n";
        return false;
    }
    m_port = std::stoi(line->substr(prefix.size()));
    return true;
}

void RelayProcess::kill9() {
    if (m_child) {
        m_child->kill9();
    }
}

bool RelayProcess::stop() {
    return !m_child || m_child->stop();
}

// Reads the first line of the file named after the address. A missing file, or one whose first
// line is empty, means there is no code yet, so a caller can simply ask again.
std::optional<std::string> RelayProcess::mailboxCode(const std::string& email) const {
    std::ifstream in(m_dataDir + "/mailbox/" + email);
    std::string line;
    if (!std::getline(in, line) || line.empty()) {
        return std::nullopt;
    }
    return line;
}

// Runs the relay program a second time, as a short-lived command on the same data directory; the
// serving process is not restarted.
Run RelayProcess::fault(const QStringList& args) const {
    return runToEnd(DESKHAND_RELAY_EXE,
                    QStringList{"fault", "--data", QString::fromStdString(m_dataDir)} + args);
}

// ---- TestWindow

TestWindow::TestWindow(std::string wmClass)
    : m_class(std::move(wmClass)), m_child("test-window " + m_class) {}

// Ready means two things here: the program has reported its window, and the window manager has
// taken that window over. Keys or clicks sent before the second could miss it.
bool TestWindow::start() {
    if (!m_child.start(DESKHAND_TEST_WINDOW_EXE, {"--class", QString::fromStdString(m_class),
                                                  "--title", QString::fromStdString(m_class)})) {
        return false;
    }
    const auto ready = m_child.takeLine(
        [](const std::string& l) { return l.find("\"event\":\"ready\"") != std::string::npos; });
    if (!ready) {
        return false;
    }
    m_window = Json::parse(*ready).value("window", 0ul);
    if (m_window == 0) {
        return false;
    }
    const XSession* x = XSession::current();
    // Without an X session there is no window manager to ask, so the program's own report has to
    // do.
    return !x || waitFor([&] { return x->isManaged(m_window); });
}

TestWindow::~TestWindow() {
    m_child.stop();
    // The window manager may notice the closed window a little after the process has ended.
    // Waiting for it keeps the old window out of the way of the next test.
    if (const XSession* x = XSession::current(); x && m_window != 0) {
        x->waitUntilUnmanaged(m_window, milliseconds(10'000));
    }
}

// Parses the lines again on each call, from m_from on, and skips any that are no JSON object. It
// does not use the read position of takeLine(), so lines consumed there still show up as events.
std::vector<Json> TestWindow::parsed() const {
    std::vector<Json> out;
    const auto& lines = m_child.lines();
    for (std::size_t i = m_from; i < lines.size(); ++i) {
        Json json = Json::parse(lines[i], nullptr, false);
        if (json.is_object()) {
            out.push_back(std::move(json));
        }
    }
    return out;
}

std::vector<Json> TestWindow::events(const std::string& kind) const {
    std::vector<Json> out;
    for (auto& e : parsed()) {
        if (e.value("event", "") == kind) {
            out.push_back(std::move(e));
        }
    }
    return out;
}

// Counts the events since the last clear(), not since this call, so earlier ones count towards n.
bool TestWindow::waitForEvents(const std::string& kind, std::size_t n, milliseconds limit) {
    return waitFor([&] { return events(kind).size() >= n; }, limit);
}

void TestWindow::clear() {
    waitFor([] { return false; }, milliseconds(0));
    // Only the starting index moves. The lines themselves stay, because the child's read position
    // is an index into the same list.
    m_from = m_child.lines().size();
}

// Turns key events into short strings for comparison. A type "press" with key "a" and modifiers
// Control and Shift gives "press Control+Shift+a", in the order the event lists them.
std::vector<std::string> TestWindow::keyLines() const {
    std::vector<std::string> out;
    for (const auto& e : events("key")) {
        const std::string key = e.value("key", "?");
        std::string mods;
        // A modifier key is listed by its name alone, whatever modifiers its event carries, so
        // Shift_L pressed while Control is held gives just "Shift_L" after the type.
        const bool modifierKey = key.rfind("Control", 0) == 0 || key.rfind("Shift", 0) == 0 ||
                                 key.rfind("Alt", 0) == 0 || key.rfind("Meta", 0) == 0 ||
                                 key.rfind("Super", 0) == 0;
        if (!modifierKey) {
            for (const auto& m : e["modifiers"]) {
                if (!mods.empty()) {
                    mods.push_back('+');
                }
                mods.append(m.get<std::string>());
            }
        }
        out.push_back(e.value("type", "?") + " " + (mods.empty() ? key : mods + "+" + key));
    }
    return out;
}

bool TestWindow::setClipboard(const std::string& text) {
    // Sent as a JSON string, so line breaks and quotes in the text are escaped and the command
    // stays on one line.
    m_child.write("set-clipboard " + Json(text).dump());
    return m_child
               .takeLine([](const std::string& l) {
                   return l.find("\"event\":\"owned\"") != std::string::npos ||
                          l.find("\"event\":\"not-owned\"") != std::string::npos;
               })
               .value_or("")
               .find("\"owned\"") != std::string::npos;
}

// The two levels of optional differ: an empty outer one means no answer came, an empty inner one
// means the program answered with a null text. An empty string is a third, separate result.
std::optional<std::optional<std::string>> TestWindow::clipboard() {
    // Counting first marks where the new answer will be: with two earlier clipboard events, it is
    // the one at index 2.
    const std::size_t before = events("clipboard").size();
    m_child.write("get-clipboard");
    if (!waitForEvents("clipboard", before + 1)) {
        return std::nullopt;
    }
    const Json e = events("clipboard")[before];
    if (e["text"].is_null()) {
        return std::optional<std::string>();
    }
    return std::optional<std::string>(e["text"].get<std::string>());
}

// ---- UrlRecorder

UrlRecorder::UrlRecorder(std::string root) : m_root(std::move(root)) {}

// Sets up a private desktop configuration under the root in which one script handles web, mail,
// phone and file links, folders and plain text. Nothing takes effect until applyTo() points a
// child's environment at it.
bool UrlRecorder::install() {
    const fs::path root(m_root);
    fs::create_directories(root / "data/applications");
    fs::create_directories(root / "config");
    const fs::path log = root / "urls.log";
    const fs::path handler = root / "record-url";
    {
        // The inner block closes the script before it is made executable, so it is complete by the
        // time anything can run it.
        std::ofstream out(handler);
        out << "#!/bin/sh\n"
            << "# Records each URL it is asked to open, one a line.\n"
            << "for u in \"$@\"; do printf '%s\\n' \"$u\" >> '" << log.string() << "'; done\n";
    }
    fs::permissions(handler, fs::perms::owner_all);
    {
        std::ofstream out(root / "data/applications/deskhand-e2e-recorder.desktop");
        out << "[Desktop Entry]\nType=Application\nName=Deskhand URL recorder\n"
            << "Exec=" << handler.string() << " %u\n"
            << "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;"
               "x-scheme-handler/tel;x-scheme-handler/file;inode/directory;text/plain;\n"
            << "NoDisplay=true\n";
    }
    {
        std::ofstream out(root / "config/mimeapps.list");
        out << "[Default Applications]\n";
        for (const char* type :
             {"x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto",
              "x-scheme-handler/tel", "x-scheme-handler/file", "inode/directory", "text/plain"}) {
            out << type << "=deskhand-e2e-recorder.desktop\n";
        }
    }
    // Opening for writing creates the log or empties an old one, so a second install() forgets the
    // URLs recorded before.
    std::ofstream(log).close();
    return fs::exists(log);
}

// Changes only the environment passed in, so the harness and the user's own desktop settings stay
// as they are.
void UrlRecorder::applyTo(QProcessEnvironment& env) const {
    env.insert("XDG_DATA_HOME", QString::fromStdString(m_root + "/data"));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(m_root + "/config"));
    // No desktop environment: xdg-open takes its generic path through the desktop entries.
    env.remove("XDG_CURRENT_DESKTOP");
    env.remove("DESKTOP_SESSION");
    env.remove("KDE_FULL_SESSION");
    env.remove("GNOME_DESKTOP_SESSION_ID");
    env.insert("BROWSER", QString::fromStdString(m_root + "/record-url"));
}

std::vector<std::string> UrlRecorder::urls() const {
    std::vector<std::string> out;
    std::istringstream in(readFile(m_root + "/urls.log"));
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

bool UrlRecorder::waitForUrl(const std::string& url, milliseconds limit) const {
    return waitFor(
        [&] {
            const auto all = urls();
            return std::find(all.begin(), all.end(), url) != all.end();
        },
        limit);
}

// ---- Keypad

Keypad::Keypad(std::string relay, std::string caFile, std::string mailboxDir, std::string email,
               std::string hostname)
    : m_relay(std::move(relay)),
      m_ca(std::move(caFile)),
      m_mailbox(std::move(mailboxDir)),
      m_email(std::move(email)),
      m_hostname(std::move(hostname)) {}

Keypad::~Keypad() {
    disconnect();
}

bool Keypad::connect(milliseconds limit) {
    // Drops the old stream first, since it was made on the channel of the session that is replaced
    // next.
    disconnect();
    try {
        m_session = std::make_unique<keypad::KeypadSession>(m_relay, m_ca);
        // Signing in is needed only once for each object; the token is kept, so a reconnect needs
        // no new code from the mailbox.
        if (m_token.empty()) {
            keypad::SignInOptions options;
            options.email = m_email;
            options.mailboxDir = m_mailbox;
            m_token = m_session->signIn(options);
        }
        m_stream =
            std::make_unique<keypad::KeypadStream>(m_session->channel(), m_token, m_hostname);
    } catch (const keypad::SimError& e) {
        std::cerr << "e2e: keypad: " << e.message << "\n";
        m_stream.reset();
        return false;
    }
    m_open = true;
    // The relay's first message on a stream is the client update that lists this keypad.
    m_updateSeen = false;
    // The wait also ends when the stream closes, because pump() then returns false. That counts as
    // success for waitFor(), so m_open is checked as well.
    const bool ok = waitFor([&] { return !pump() || m_updateSeen; }, limit);
    return ok && m_open;
}

// Received messages, errors and identifier counts are kept, so a test can still examine them after
// a disconnect or across a reconnect.
void Keypad::disconnect() {
    if (m_stream) {
        m_stream->close();
        m_stream.reset();
    }
    m_open = false;
    m_deskhand.clear();
}

// Takes in what the stream has to offer and files it by kind; the waiting methods call it in each
// round. False means there is no open stream, true says nothing about whether a message came.
bool Keypad::pump() {
    if (!m_stream || !m_open) {
        return false;
    }
    while (auto event = m_stream->next(Clock::now())) {
        // An event without a message marks the end of the stream. Forgetting the chosen Deskhand
        // here makes later sends fail early.
        if (!event->message) {
            m_open = false;
            m_deskhand.clear();
            return false;
        }
        const auto& message = *event->message;
        if (message.has_client_update()) {
            m_updateSeen = true;
            m_deskhand.clear();
            // Each client update carries the full list, so the old one is replaced, not extended.
            // The first daemon in it becomes the receiver for send(); with none, m_deskhand stays
            // empty.
            m_deskhands.clear();
            for (const auto& client : message.client_update().all_clients()) {
                if (client.type() == veltra::messenger::CLIENT_TYPE_DAEMON) {
                    m_deskhands.push_back(client.hostname());
                }
            }
            if (!m_deskhands.empty()) {
                m_deskhand = m_deskhands.front();
            }
        } else if (message.has_error()) {
            m_errors.push_back(message.error());
        } else if (message.has_client_message()) {
            const auto& m = message.client_message();
            Json payload = Json::parse(m.payload(), nullptr, false);
            if (payload.is_discarded()) {
                // A payload that is no JSON is kept as a JSON string, so a test can still see the
                // raw text.
                payload = m.payload();
            }
            ++m_idCounts[m.message_id()];
            // The time is when the harness read the message, not when it was sent; update()
            // compares against it.
            m_received.push_back({std::move(payload), m.message_id(), Clock::now()});
        }
    }
    return true;
}

bool Keypad::waitForDeskhand(milliseconds limit) {
    return waitFor(
        [&] {
            pump();
            return !m_deskhand.empty();
        },
        limit);
}

bool Keypad::waitForNoDeskhand(milliseconds limit) {
    return waitFor(
        [&] {
            pump();
            // A closed stream clears m_deskhand too, so m_open is needed to tell "the relay lists
            // no Deskhand" from "the connection was lost".
            return m_open && m_deskhand.empty();
        },
        limit);
}

// Returns the new message's identifier, for example "e2e-4321-7" for process 4321 and counter 7,
// or an empty string when there is no open stream, no known Deskhand or the send fails. Pumping
// first makes that decision on current state.
std::string Keypad::send(const std::string& payload) {
    pump();
    if (!m_stream || !m_open || m_deskhand.empty()) {
        return {};
    }
    // Our own identifiers: unique in this run, and never taken for a relay's millisecond one.
    const std::string id = "e2e-" + std::to_string(::getpid()) + "-" + std::to_string(++m_nextId);
    if (!m_stream->send(m_deskhand, payload, id)) {
        return {};
    }
    return id;
}

std::optional<Json> Keypad::reply(const std::string& messageId, milliseconds limit) {
    std::optional<Json> found;
    waitFor(
        [&] {
            pump();
            // Searches all messages received so far, so a reply that came in before this call is
            // found too. Nothing is removed: asking again gives the same reply.
            for (const auto& r : m_received) {
                // (An update of Deskhand's may carry the same identifier: keypad::isUpdatePayload.)
                if (r.messageId == messageId && !keypad::isUpdatePayload(r.payload.dump())) {
                    found = r.payload;
                    return true;
                }
            }
            return false;
        },
        limit);
    return found;
}

// An empty result covers both a message that could not be sent and a reply that did not come in
// time.
std::optional<Json> Keypad::command(const Json& payload, milliseconds limit) {
    const std::string id = send(payload.dump());
    if (id.empty()) {
        return std::nullopt;
    }
    return reply(id, limit);
}

// Take the time for "after" before triggering the change; an older update of the same type is then
// passed over, while one that arrives before this call still counts.
std::optional<Keypad::Received> Keypad::update(const std::string& type, Clock::time_point after,
                                               milliseconds limit) {
    std::optional<Received> found;
    waitFor(
        [&] {
            pump();
            for (const auto& r : m_received) {
                if (r.at >= after && r.payload.is_object() && r.payload.value("type", "") == type) {
                    found = r;
                    return true;
                }
            }
            return false;
        },
        limit);
    return found;
}

// Sends one message at a time and waits for its reply before the next, giving times in
// microseconds: 1.5 ms is 1500. It reads the stream directly, so no Qt event handling falls into
// the measured time. One failed trip discards all results, so a non-empty list has n entries.
std::vector<double> Keypad::roundTrips(const std::string& to, const std::string& payload, int n,
                                       milliseconds limit) {
    std::vector<double> times;
    if (!m_stream || !m_open) {
        return times;
    }
    times.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const std::string id =
            "rt-" + std::to_string(::getpid()) + "-" + std::to_string(++m_nextId);
        const auto start = Clock::now();
        if (!m_stream->send(to, payload, id)) {
            return {};
        }
        // Each trip has the full limit to itself, counted from just before its send.
        const auto deadline = start + limit;
        for (;;) {
            auto event = m_stream->next(deadline);
            if (!event || !event->message) {
                std::cerr << "e2e: round trip " << i + 1 << " of " << n << " to " << to << ": "
                          << (event ? "the stream ended" : "no reply in time") << "\n";
                if (event) {
                    m_open = false;
                }
                return {};
            }
            if (event->message->has_error()) {
                m_errors.push_back(event->message->error());
                std::cerr << "e2e: relay error during round trips: " << event->message->error()
                          << "\n";
            }
            // Anything but the awaited reply is passed over here and does not enter m_received or
            // the identifier counts, so reply(), update() and count() will not see it later.
            if (event->message->has_client_message() &&
                event->message->client_message().message_id() == id &&
                !keypad::isUpdatePayload(event->message->client_message().payload())) {
                times.push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - start).count());
                break;
            }
        }
    }
    return times;
}

// Shows whether a message was delivered more than once. An update that carries the same identifier
// is counted as well.
std::size_t Keypad::count(const std::string& messageId) const {
    const auto it = m_idCounts.find(messageId);
    return it == m_idCounts.end() ? 0 : it->second;
}

// ---- sign-in and Deskhand

DeskhandProcess::DeskhandProcess(const RelayProcess& relay, std::string home,
                                 const UrlRecorder& urls)
    : m_relay(relay), m_home(std::move(home)), m_urls(urls) {}

QString DeskhandProcess::program() {
    // DESKHAND_E2E_PROGRAM runs another Deskhand (an installed package's) in the same world.
    return qEnvironmentVariable("DESKHAND_E2E_PROGRAM", QStringLiteral(DESKHAND_EXE));
}

// Built anew for each start, on top of the shared child environment. Starting and seeding both use
// it, so they see the same home and configuration directories.
QProcessEnvironment DeskhandProcess::environment() const {
    QProcessEnvironment env = childEnvironment();
    m_urls.applyTo(env);
    env.insert("DESKHAND_RELAY_HOST", QString::fromStdString(m_relay.address()));
    env.insert("GRPC_DEFAULT_SSL_ROOTS_FILE_PATH", QString::fromStdString(m_relay.caFile()));
    // Port 9 (discard) is closed on loopback: the update check fails at once.
    env.insert("DESKHAND_UPDATE_FEED", "http://127.0.0.1:9/appcast.xml");
    env.insert("DESKHAND_DOCS_URL", "https://docs.example.com/deskhand");
    env.insert("DESKHAND_LEGAL_URL", "https://legal.example.com/terms");
    env.insert("QT_QPA_PLATFORM", "xcb");
    // Its widgets are read by accessible name over the accessibility bus.
    if (m_accessible) {
        env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    }
    // Qt's xcb plugin hands libxkbcommon-x11 a counted string without a terminator, which
    // strict_string_checks would report (see the hostreach X11 tests).
    QString asan = env.value("ASAN_OPTIONS");
    asan.replace("strict_string_checks=1", "strict_string_checks=0");
    // Without the variable in the environment the text is empty, and an empty ASAN_OPTIONS is not
    // added.
    if (!asan.isEmpty()) {
        env.insert("ASAN_OPTIONS", asan);
    }
    // A home of its own ("~" in an opened URI); the preferences (QSettings) live in the
    // recorder's private XDG config directory.
    env.insert("HOME", QString::fromStdString(m_home));
    return env;
}

bool DeskhandProcess::start(const std::map<QString, QString>& extra, const QStringList& arguments) {
    // The directory has to exist before the child starts, because its log files are opened there.
    fs::create_directories(m_home);
    QProcessEnvironment env = environment();
    // The caller's values come last and can replace any setting made above.
    for (const auto& [name, value] : extra) {
        env.insert(name, value);
    }
    // Its console log (a line per message) goes to files in its home: a pipe that nobody
    // drains while a benchmark waits would hold the program up.
    m_child.logTo(m_home + "/deskhand");
    return m_child.start(program(), arguments, env);
}

namespace {
// Gives -1 when the program cannot start or does not end in time; in the second case the Child's
// destructor kills it on the way out.
int runSeed(const QProcessEnvironment& env, const QStringList& args) {
    Child seed("seed-session");
    if (!seed.start(DESKHAND_SEED_SESSION_EXE, args, env) || !seed.waitForExit()) {
        return -1;
    }
    if (seed.exitCode() != 0) {
        std::cerr << "e2e: seed-session: " << seed.errorOutput() << "\n";
    }
    return seed.exitCode();
}
}  // namespace

// Run this before start(), so that the program finds the session when it comes up. Values passed
// to start() as extras are not part of this environment.
bool DeskhandProcess::seedSession(const std::string& token, const std::string& email) {
    fs::create_directories(m_home);
    return runSeed(environment(), {"--token", QString::fromStdString(token), "--email",
                                   QString::fromStdString(email)}) == 0;
}

bool DeskhandProcess::clearSession() {
    fs::create_directories(m_home);
    return runSeed(environment(), {"--clear"}) == 0;
}

// ---- /proc

long residentKb(pid_t pid) {
    std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// Each entry in the directory is one open descriptor. An error at any point, such as the process
// ending during the count, gives -1 and not a partial number.
int openDescriptors(pid_t pid) {
    std::error_code error;
    int n = 0;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
         !error && it != end; it.increment(error)) {
        ++n;
    }
    return error ? -1 : n;
}

double cpuSeconds(pid_t pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    const std::string stat = readFile(base + "/stat");
    // The command name stands in parentheses and may itself contain spaces or ")", so only the
    // last one marks its end. Splitting from the start of the line would shift the fields.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream in(stat.substr(close + 2));
    std::string field;
    // Fields after the command: state(3) ... utime(14) stime(15), in clock ticks; they include
    // threads that have ended.
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) {
            utime = std::stoull(field);
        } else if (i == 15) {
            stime = std::stoull(field);
        }
    }
    // Converts to seconds: 250 + 50 ticks at 100 ticks a second are 3.0.
    const double ticks =
        static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    // The running time of each live thread in nanoseconds: finer than the ticks.
    double precise = 0;
    std::error_code error;
    // A thread can end while the directory is read. Its file then reads as empty and adds nothing.
    for (fs::directory_iterator it(base + "/task", error), end; !error && it != end;
         it.increment(error)) {
        std::istringstream schedstat(readFile(it->path().string() + "/schedstat"));
        unsigned long long ns = 0;
        if (schedstat >> ns) {
            precise += static_cast<double>(ns) / 1e9;
        }
    }
    // Neither figure is complete: the ticks are coarse but include ended threads, the other is
    // fine but covers live threads only. The larger is nearer the truth: 3.00 against 3.004 gives
    // 3.004, while 5.0 against 2.1 after a worker thread ended gives 5.0.
    return std::max(ticks, precise);
}

}  // namespace deskhand::e2e
