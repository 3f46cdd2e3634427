// bench_system: the whole Deskhand program measured beside its baselines, in one run, on a
// private X server with the local relay. Prints one table (bench/run builds Release and runs
// it). Each figure is the median over --repeat runs; Deskhand and its baseline are measured in
// the same run, one after the other or side by side.
//
//   P1 round trip keypad -> relay -> peer -> relay -> keypad of a cheap command, p50 and p99:
//      Deskhand beside bench_echo_peer (same relay, same payload sizes).
//   P3 CPU time over --idle seconds, signed in, keypad connected, monitor running: Deskhand
//      beside bench_bare_window --stream (a window holding one idle stream, the fair floor)
//      and the bare bench_bare_window, all idling at the same time; plus frontmost-application
//      queries and PNG encodes per monitor tick (bench_call_counter preloaded, a separate run).
//   P4 memory after sign-in, resident (VmRSS) and unique (USS: the private pages of
//      smaps_rollup): Deskhand beside bench_bare_window --stream.
//   switch  the time from a change of the frontmost window to the keypad's
//      "active_app_changed", p50 and p99 over alternating switches between two windows.
//   P5 start to first frame (the first damage of the program's own window): Deskhand beside
//      bench_bare_window; and Deskhand with an update feed that never answers.
//
// A figure whose program ended while it was measured gets no verdict.
//
//   bench_system [--repeat N] [--idle SECONDS] [--trips N] [--switches N]
//                [--only P1,P3,P4,P5,SWITCH]
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QSysInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "tests/e2e/harness.h"

// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
// clang-format on

namespace deskhand::e2e {
namespace {

constexpr const char* kCommand = R"({"type":"keypress","key":""})";
// What Deskhand answers to it; the echo peer answers the same bytes.
constexpr const char* kReply = R"({"success":false,"error":"Key cannot be empty"})";

double median(std::vector<double> v) {
    if (v.empty()) {
        return NAN;
    }
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return NAN;
    }
    std::sort(v.begin(), v.end());
    const auto index = static_cast<std::size_t>(std::ceil(p / 100.0 * v.size())) - 1;
    return v[std::min(index, v.size() - 1)];
}

std::string fixed(double v, int decimals = 1) {
    if (std::isnan(v)) {
        return "n/a";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The unique set size: the pages only this process maps (private clean and dirty), in kB.
long uniqueKb(pid_t pid) {
    std::istringstream in(readAll("/proc/" + std::to_string(pid) + "/smaps_rollup"));
    long total = 0;
    bool found = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0) {
            total += std::stol(line.substr(line.find(':') + 1));
            found = true;
        }
    }
    return found ? total : -1;
}

// Context switches (voluntary and not) of every thread of a process: how often its threads
// went to sleep and were woken.
double contextSwitches(pid_t pid) {
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    double total = 0;
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        std::istringstream in(readAll((tasks + "/" + task + "/status").toStdString()));
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                total += std::stod(line.substr(line.find(':') + 1));
            }
        }
    }
    return total;
}

std::string machine() {
    std::string model;
    std::istringstream cpu(readAll("/proc/cpuinfo"));
    for (std::string line; std::getline(cpu, line);) {
        if (line.rfind("model name", 0) == 0) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    }
    long memKb = 0;
    std::istringstream mem(readAll("/proc/meminfo"));
    for (std::string line; std::getline(mem, line);) {
        if (line.rfind("MemTotal:", 0) == 0) {
            memKb = std::stol(line.substr(9));
        }
    }
    return model + ", " + std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)) + " CPUs, " +
           std::to_string(memKb / 1024 / 1024) + " GiB, " +
           QSysInfo::prettyProductName().toStdString() + ", kernel " +
           QSysInfo::kernelVersion().toStdString();
}

// Watches the X server for the first drawing into a window of a given process: the moment its
// first frame is on the screen. The window manager's frames belong to no client process.
class FrameWatch {
public:
    FrameWatch() : m_display(XOpenDisplay(nullptr)) {
        int error = 0;
        if (!m_display || !XDamageQueryExtension(m_display, &m_damageEvent, &error)) {
            return;
        }
        XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
        XFlush(m_display);
        m_ok = true;
    }
    ~FrameWatch() {
        if (m_display) {
            XCloseDisplay(m_display);
        }
    }
    bool ok() const { return m_ok; }

    // Starts the program and waits for its first frame; milliseconds from the start, or NaN.
    double startAndWait(Child& child, const QString& program, const QStringList& args,
                        const QProcessEnvironment& env) {
        drain(0);
        const auto start = Clock::now();
        if (!child.start(program, args, env)) {
            return NAN;
        }
        const pid_t pid = child.pid();
        std::optional<Clock::time_point> frame;
        waitFor(
            [&] {
                while (XPending(m_display) > 0 && !frame) {
                    XEvent event;
                    XNextEvent(m_display, &event);
                    if (event.type == CreateNotify) {
                        XDamageCreate(m_display, event.xcreatewindow.window, XDamageReportNonEmpty);
                    } else if (event.type == m_damageEvent + XDamageNotify) {
                        const auto& damage = reinterpret_cast<XDamageNotifyEvent&>(event);
                        if (pidOf(damage.drawable) == pid) {
                            frame = Clock::now();
                        }
                    }
                }
                return frame.has_value() || !child.running();
            },
            std::chrono::seconds(60));
        if (!frame) {
            return NAN;
        }
        return std::chrono::duration<double, std::milli>(*frame - start).count();
    }

private:
    void drain(int) {
        XSync(m_display, False);
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
        }
    }

    pid_t pidOf(Window w) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* raw = nullptr;
        if (XGetWindowProperty(m_display, w, XInternAtom(m_display, "_NET_WM_PID", False), 0, 1,
                               False, XA_CARDINAL, &type, &format, &count, &after,
                               &raw) != Success ||
            !raw) {
            return 0;
        }
        const pid_t pid = count == 1 && format == 32
                              ? static_cast<pid_t>(*reinterpret_cast<unsigned long*>(raw))
                              : 0;
        XFree(raw);
        return pid;
    }

    Display* m_display = nullptr;
    int m_damageEvent = 0;
    bool m_ok = false;
};

// A port that accepts connections (the kernel does) and never answers: an update feed that
// hangs.
class SilentPort {
public:
    SilentPort() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            ::listen(m_fd, 64) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
            m_port = ntohs(address.sin_port);
        }
    }
    ~SilentPort() { ::close(m_fd); }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

struct Options {
    int repeat = 3;
    int idleSeconds = 60;
    int trips = 1000;
    int switches = 40;
    std::set<std::string> only = {"P1", "P3", "P4", "P5", "SWITCH"};
};

struct Row {
    std::string figure, deskhand, baseline, ratio, target, verdict;
};

class Bench {
public:
    explicit Bench(Options options) : m_options(std::move(options)) {}

    int run() {
        if (!m_x.start()) {
            std::cerr << "bench: no X server\n";
            return 1;
        }
        m_relay = std::make_unique<RelayProcess>(m_root + "/relay");
        if (!m_relay->start()) {
            return 1;
        }
        m_urls = std::make_unique<UrlRecorder>(m_root + "/urls");
        m_urls->install();
        m_deskhand = std::make_unique<DeskhandProcess>(*m_relay, m_root + "/home", *m_urls);
        m_deskhand->setAccessible(false);
        m_keypad = std::make_unique<Keypad>(m_relay->address(), m_relay->caFile(),
                                            m_relay->dataDir(), m_email);
        if (!m_keypad->connect()) {
            std::cerr << "bench: the keypad cannot connect\n";
            return 1;
        }
        m_deskhandToken = signInAs(*m_relay, m_email, "deskhand");
        m_peerToken = signInAs(*m_relay, m_email, "deskhand");
        m_haveDeskhand = !DeskhandProcess::program().isEmpty() &&
                         m_deskhand->seedSession(m_deskhandToken, m_email);
        // The frontmost application while Deskhand runs: a window with an icon.
        m_front = std::make_unique<TestWindow>("BenchFront");
        m_front->start();

        if (m_options.only.count("P1")) {
            roundTrips();
        }
        if (m_options.only.count("P3") || m_options.only.count("P4")) {
            idleAndMemory();
        }
        if (m_options.only.count("P3")) {
            callsPerTick();
        }
        if (m_options.only.count("SWITCH")) {
            switchLatency();
        }
        if (m_options.only.count("P5")) {
            firstFrame();
        }
        print();
        return 0;
    }

private:
    // Starts Deskhand with its stored session and waits until the keypad sees it.
    bool startDeskhand(const std::map<QString, QString>& extra = {}) {
        if (!m_haveDeskhand || !m_deskhand->start(extra)) {
            return false;
        }
        const bool up = waitFor([&] {
            m_keypad->pump();
            return !deskhandHost().empty() || !m_deskhand->running();
        });
        if (!up || deskhandHost().empty()) {
            std::cerr << "bench: Deskhand did not connect\n" << m_deskhand->child().errorOutput();
            m_deskhand->stop();
            return false;
        }
        return true;
    }

    std::string deskhandHost() const {
        // The baselines sign in as Deskhand clients too, under names of their own.
        for (const auto& h : m_keypad->deskhands()) {
            if (h != "echo-peer" && h != "bench-window") {
                return h;
            }
        }
        return {};
    }

    void roundTrips() {
        Child echo("bench_echo_peer");
        if (!echo.start(
                BENCH_ECHO_PEER_EXE,
                {"--relay", QString::fromStdString(m_relay->address()), "--token",
                 QString::fromStdString(m_peerToken), "--hostname", "echo-peer", "--reply", kReply},
                relayTrust()) ||
            !echo.takeLine([](const std::string& l) { return l == "ready"; })) {
            std::cerr << "bench: the echo peer did not start: " << echo.errorOutput() << "\n";
            return;
        }
        const bool deskhand = startDeskhand();
        waitFor([&] {
            m_keypad->pump();
            return std::count(m_keypad->deskhands().begin(), m_keypad->deskhands().end(),
                              std::string("echo-peer")) > 0;
        });
        std::vector<double> echoP50, echoP99, deskP50, deskP99, echoWakes, deskWakes;
        std::string exited;
        for (int r = 0; r < m_options.repeat; ++r) {
            // Alternate, warm up each side first.
            for (const bool toDeskhand : {false, true}) {
                if (toDeskhand && !deskhand) {
                    continue;
                }
                const std::string to = toDeskhand ? deskhandHost() : "echo-peer";
                m_keypad->roundTrips(to, kCommand, 50);
                const pid_t pid = toDeskhand ? m_deskhand->pid() : echo.pid();
                const double switches0 = contextSwitches(pid);
                const auto times = m_keypad->roundTrips(to, kCommand, m_options.trips);
                if (times.empty()) {
                    std::cerr << "bench: round trips to " << to << " failed\n";
                    continue;
                }
                (toDeskhand ? deskWakes : echoWakes)
                    .push_back((contextSwitches(pid) - switches0) /
                               static_cast<double>(times.size()));
                (toDeskhand ? deskP50 : echoP50).push_back(percentile(times, 50));
                (toDeskhand ? deskP99 : echoP99).push_back(percentile(times, 99));
            }
        }
        exited = endedDuring({{"Deskhand", deskhand && !m_deskhand->running()},
                              {"bench_echo_peer", !echo.running()}});
        const double e50 = median(echoP50), e99 = median(echoP99);
        const double d50 = median(deskP50), d99 = median(deskP99);
        addRatio("P1 round trip p50 (µs)", d50, e50, 1.15, 2, exited);
        addRatio("P1 round trip p99 (µs)", d99, e99, 1.4, 2, exited);
        const double dw = median(deskWakes), ew = median(echoWakes);
        m_rows.push_back({"P1 context switches per round trip (all threads)", fixed(dw, 2),
                          fixed(ew, 2), std::isnan(dw / ew) ? "n/a" : fixed(dw / ew, 2) + "x", "",
                          ""});
        m_deskhand->stop();
        echo.stop();
    }

    QProcessEnvironment relayTrust() const {
        QProcessEnvironment env = childEnvironment();
        env.insert("GRPC_DEFAULT_SSL_ROOTS_FILE_PATH", QString::fromStdString(m_relay->caFile()));
        env.insert("QT_QPA_PLATFORM", "xcb");
        return env;
    }

    void front() {
        if (m_front && m_front->running()) {
            m_x.activate(m_front->window());
            waitFor([&] { return m_x.activeWindow() == m_front->window(); },
                    std::chrono::seconds(10));
        }
    }

    void idleAndMemory() {
        std::vector<double> deskCpu, bareCpu, streamCpu, deskRss, streamRss, deskUss, streamUss;
        std::string exited;
        for (int r = 0; r < m_options.repeat; ++r) {
            Child bare("bench_bare_window");
            Child streamWindow("bench_bare_window --stream");
            if (!bare.start(BENCH_BARE_WINDOW_EXE, {}, relayTrust()) ||
                !bare.takeLine([](const std::string& l) { return l == "ready"; }) ||
                !streamWindow.start(BENCH_BARE_WINDOW_EXE,
                                    {"--stream", QString::fromStdString(m_relay->address()),
                                     "--token", QString::fromStdString(m_peerToken)},
                                    relayTrust()) ||
                !streamWindow.takeLine([](const std::string& l) { return l == "ready"; })) {
                std::cerr << "bench: the bare windows did not start: " << bare.errorOutput()
                          << streamWindow.errorOutput() << "\n";
                return;
            }
            const bool deskhand = startDeskhand();
            front();
            // Let start-up work (first frames, sign-in, the first monitor ticks) finish.
            settle(std::chrono::seconds(5));
            streamRss.push_back(static_cast<double>(residentKb(streamWindow.pid())) / 1024.0);
            streamUss.push_back(static_cast<double>(uniqueKb(streamWindow.pid())) / 1024.0);
            if (deskhand) {
                deskRss.push_back(static_cast<double>(residentKb(m_deskhand->pid())) / 1024.0);
                deskUss.push_back(static_cast<double>(uniqueKb(m_deskhand->pid())) / 1024.0);
            }
            const double bare0 = cpuSeconds(bare.pid());
            const double stream0 = cpuSeconds(streamWindow.pid());
            const double desk0 = deskhand ? cpuSeconds(m_deskhand->pid()) : 0;
            const auto start = Clock::now();
            settle(std::chrono::seconds(m_options.idleSeconds));
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            bareCpu.push_back((cpuSeconds(bare.pid()) - bare0) / seconds * 100.0);
            streamCpu.push_back((cpuSeconds(streamWindow.pid()) - stream0) / seconds * 100.0);
            if (deskhand) {
                deskCpu.push_back((cpuSeconds(m_deskhand->pid()) - desk0) / seconds * 100.0);
            }
            const std::string ended =
                endedDuring({{"Deskhand", deskhand && !m_deskhand->running()},
                             {"bench_bare_window", !bare.running()},
                             {"bench_bare_window --stream", !streamWindow.running()}});
            if (exited.empty()) {
                exited = ended;
            }
            if (deskhand) {
                m_deskhand->stop();
            }
            bare.stop();
            streamWindow.stop();
        }
        const double d = median(deskCpu), b = median(bareCpu), st = median(streamCpu);
        const std::string idle =
            "P3 idle CPU over " + std::to_string(m_options.idleSeconds) + " s (% of one core)";
        m_rows.push_back(
            {idle + ", beside one idle stream", fixed(d, 3), fixed(st, 3),
             "+" + fixed(d - st, 3) + " points", "<= +0.05 points",
             exited.empty() ? verdict(!std::isnan(d) && d - st <= 0.05) : noVerdict(exited)});
        m_rows.push_back({idle + ", beside the bare window", fixed(d, 3), fixed(b, 3),
                          "+" + fixed(d - b, 3) + " points", "", ""});
        addRatio("P4 resident memory (RSS) after sign-in (MiB)", median(deskRss), median(streamRss),
                 1.2, 1, exited);
        addRatio("P4 unique memory (USS) after sign-in (MiB)", median(deskUss), median(streamUss),
                 1.5, 1, exited);
    }

    // Alternates the frontmost window between two test windows and times each switch until the
    // keypad receives Deskhand's "active_app_changed": the activation request, the window
    // manager, Deskhand noticing the change, and the message through the relay.
    void switchLatency() {
        TestWindow other("BenchOther");
        if (!m_front || !m_front->running() || !other.start() || !startDeskhand()) {
            m_rows.push_back({"switch to active_app_changed p50 (ms)", "n/a", "", "", "", ""});
            return;
        }
        front();
        settle(std::chrono::seconds(2));
        std::vector<double> p50s, p99s;
        std::mt19937 jitter(20261231);  // the same pauses in every run
        const unsigned long windows[] = {other.window(), m_front->window()};
        for (int r = 0; r < m_options.repeat; ++r) {
            std::vector<double> times;
            for (int i = 0; i < m_options.switches; ++i) {
                m_keypad->pump();
                const auto start = Clock::now();
                // The request alone: activate() waits until the window has stayed active for a
                // while, and a message is stamped when the stream is read, so its wait would be
                // counted in every switch.
                m_x.requestActivation(windows[i % 2]);
                std::optional<Clock::time_point> arrived;
                std::size_t seen = 0;
                // A tight poll of the keypad's stream (not the 10 ms event loop wait), so the
                // time is that of the message's arrival to within a fraction of a millisecond.
                while (!arrived && Clock::now() - start < std::chrono::seconds(3)) {
                    m_keypad->pump();
                    const auto& received = m_keypad->received();
                    for (; seen < received.size(); ++seen) {
                        const auto& r2 = received[seen];
                        if (r2.at >= start && r2.payload.is_object() &&
                            r2.payload.value("type", "") == "active_app_changed") {
                            arrived = r2.at;
                        }
                    }
                    if (!arrived) {
                        ::usleep(200);
                    }
                }
                if (arrived) {
                    times.push_back(
                        std::chrono::duration<double, std::milli>(*arrived - start).count());
                }
                // In front for the next switch (asked again if the request was dropped).
                m_x.activate(windows[i % 2]);
                // Let the program settle between switches (the next one starts from quiet), for
                // a varying time, so the switches fall at every phase of any periodic work
                // (a fixed pause would lock them to one point of a 500 ms tick).
                settle(std::chrono::milliseconds(300 + static_cast<int>(jitter() % 500)));
            }
            if (!times.empty()) {
                p50s.push_back(percentile(times, 50));
                p99s.push_back(percentile(times, 99));
            }
            if (static_cast<int>(times.size()) < m_options.switches) {
                std::cerr << "bench: " << m_options.switches - static_cast<int>(times.size())
                          << " switches without active_app_changed within 3 s\n";
            }
        }
        const std::string exited = endedDuring({{"Deskhand", !m_deskhand->running()}});
        m_deskhand->stop();
        const auto row = [&](const std::string& name, double value, double target) {
            m_rows.push_back({name, fixed(value, 1), "", "", "<= " + fixed(target, 0) + " ms",
                              exited.empty() ? verdict(!std::isnan(value) && value <= target)
                                             : noVerdict(exited)});
        };
        row("switch to active_app_changed p50 (ms)", median(p50s), 20);
        row("switch to active_app_changed p99 (ms)", median(p99s), 50);
    }

    void callsPerTick() {
        const std::string counts = m_root + "/counts";
        QFile::remove(QString::fromStdString(counts));
        if (!startDeskhand({{"LD_PRELOAD", BENCH_CALL_COUNTER_SO},
                            {"DESKHAND_CALL_COUNTS", QString::fromStdString(counts)}})) {
            m_rows.push_back({"P3 frontmost queries per tick", "n/a", "", "", "1", ""});
            return;
        }
        front();
        settle(std::chrono::seconds(3));
        const auto read = [&] {
            std::istringstream in(readAll(counts));
            std::string word;
            long encodes = 0, active = 0;
            in >> word >> encodes >> word >> active;
            return std::pair{encodes, active};
        };
        const auto [encodes0, active0] = read();
        const int seconds = std::max(10, m_options.idleSeconds / 3);
        settle(std::chrono::seconds(seconds));
        const auto [encodes1, active1] = read();
        const std::string exited = endedDuring({{"Deskhand", !m_deskhand->running()}});
        m_deskhand->stop();
        const double ticks = seconds / 0.5;
        const double active = static_cast<double>(active1 - active0) / ticks;
        const double encodes = static_cast<double>(encodes1 - encodes0) / ticks;
        m_rows.push_back({"P3 frontmost-app queries per tick (nothing changing)", fixed(active, 2),
                          "", "", "1 (one bridge call)",
                          exited.empty() ? verdict(active <= 1.05) : noVerdict(exited)});
        m_rows.push_back({"P3 icon (PNG) encodes per tick (nothing changing)", fixed(encodes, 2),
                          "", "", "0", exited.empty() ? verdict(encodes == 0) : noVerdict(exited)});
    }

    void firstFrame() {
        FrameWatch watch;
        if (!watch.ok()) {
            std::cerr << "bench: no DAMAGE extension\n";
            return;
        }
        SilentPort silent;
        std::vector<double> bare, desk, stalled;
        // Short runs, interleaved, so load on the machine falls on all three alike.
        for (int r = 0; r < std::max(9, 3 * m_options.repeat); ++r) {
            {
                Child window("bench_bare_window");
                bare.push_back(watch.startAndWait(window, BENCH_BARE_WINDOW_EXE, {}, relayTrust()));
                window.stop();
            }
            if (!m_haveDeskhand) {
                continue;
            }
            for (const bool stall : {false, true}) {
                QProcessEnvironment env = m_deskhand->environment();
                if (stall) {
                    env.insert(
                        "DESKHAND_UPDATE_FEED",
                        QStringLiteral("http://127.0.0.1:%1/appcast.xml").arg(silent.port()));
                }
                Child program("Deskhand");
                program.logTo(m_root + "/first-frame-deskhand");
                (stall ? stalled : desk)
                    .push_back(watch.startAndWait(program, DeskhandProcess::program(), {}, env));
                // Let it connect, so every start is the same start.
                waitFor([&] {
                    m_keypad->pump();
                    return !deskhandHost().empty() || !program.running();
                });
                program.stop();
                waitFor([&] {
                    m_keypad->pump();
                    return deskhandHost().empty();
                });
            }
        }
        addRatio("P5 start to first frame (ms)", median(desk), median(bare), 1.2, 1);
        const double d = median(desk), s = median(stalled);
        m_rows.push_back({"P5 first frame with a hanging update feed (ms)", fixed(s, 1),
                          fixed(d, 1) + " (feed refused)",
                          std::isnan(s / d) ? "n/a" : fixed(s / d, 2) + "x", "not delayed",
                          verdict(!std::isnan(s) && s <= d * 1.2)});
    }

    static std::string verdict(bool met) { return met ? "met" : "MISSED"; }
    static std::string noVerdict(const std::string& exited) {
        return "none: " + exited + " exited";
    }

    // The programs of a measurement that were no longer running at its end ("" when none).
    static std::string endedDuring(const std::vector<std::pair<std::string, bool>>& programs) {
        std::string ended;
        for (const auto& [name, gone] : programs) {
            if (gone) {
                ended += (ended.empty() ? "" : ", ") + name;
                std::cerr << "bench: " << name << " exited during the measurement\n";
            }
        }
        return ended;
    }

    void addRatio(const std::string& figure, double deskhand, double baseline, double target,
                  int targetDecimals, const std::string& exited = {}) {
        const double ratio = deskhand / baseline;
        m_rows.push_back({figure, fixed(deskhand, 1), fixed(baseline, 1),
                          std::isnan(ratio) ? "n/a" : fixed(ratio, 2) + "x",
                          "<= " + fixed(target, targetDecimals) + "x",
                          !exited.empty()     ? noVerdict(exited)
                          : std::isnan(ratio) ? "n/a"
                                              : verdict(ratio <= target)});
    }

    void print() const {
        std::cout << "\nDeskhand beside its baselines, "
                  << QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString() << "\n"
                  << "machine: " << machine() << "\n"
                  << "medians of " << m_options.repeat << " runs; " << m_options.trips
                  << " round trips per run; idle " << m_options.idleSeconds << " s\n\n";
        std::vector<std::size_t> width(6, 0);
        const std::vector<std::string> head = {
            "figure", "Deskhand", "baseline", "Deskhand/baseline", "target", "verdict"};
        auto cells = [](const Row& r) {
            return std::vector<std::string>{r.figure, r.deskhand, r.baseline,
                                            r.ratio,  r.target,   r.verdict};
        };
        for (std::size_t i = 0; i < 6; ++i) {
            width[i] = head[i].size();
        }
        for (const auto& r : m_rows) {
            const auto c = cells(r);
            for (std::size_t i = 0; i < 6; ++i) {
                width[i] = std::max(width[i],
                                    static_cast<std::size_t>(QString::fromStdString(c[i]).size()));
            }
        }
        const auto line = [&](const std::vector<std::string>& c) {
            std::cout << "|";
            for (std::size_t i = 0; i < 6; ++i) {
                const auto shown = static_cast<std::size_t>(QString::fromStdString(c[i]).size());
                std::cout << " " << c[i] << std::string(width[i] - shown, ' ') << " |";
            }
            std::cout << "\n";
        };
        line(head);
        std::cout << "|";
        for (std::size_t i = 0; i < 6; ++i) {
            std::cout << std::string(width[i] + 2, '-') << "|";
        }
        std::cout << "\n";
        for (const auto& r : m_rows) {
            line(cells(r));
        }
        std::cout << "\nbaselines: P1 bench_echo_peer on the same relay; P3 bench_bare_window "
                     "--stream and bench_bare_window; P4 bench_bare_window --stream; P5 "
                     "bench_bare_window\n";
    }

    Options m_options;
    QTemporaryDir m_temp;
    std::string m_root = m_temp.path().toStdString();
    std::string m_email = "bench@example.com";
    XSession m_x;
    std::unique_ptr<RelayProcess> m_relay;
    std::unique_ptr<UrlRecorder> m_urls;
    std::unique_ptr<DeskhandProcess> m_deskhand;
    std::unique_ptr<Keypad> m_keypad;
    std::unique_ptr<TestWindow> m_front;
    std::string m_deskhandToken, m_peerToken;
    bool m_haveDeskhand = false;
    std::vector<Row> m_rows;
};

}  // namespace
}  // namespace deskhand::e2e

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    // Windows come and go while they are watched: a request on one that is gone only fails.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    deskhand::e2e::Options options;
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString& flag = args[i];
        const QString& value = args[i + 1];
        if (flag == "--repeat") {
            options.repeat = std::max(1, value.toInt());
        } else if (flag == "--idle") {
            options.idleSeconds = std::max(1, value.toInt());
        } else if (flag == "--trips") {
            options.trips = std::max(10, value.toInt());
        } else if (flag == "--switches") {
            options.switches = std::max(4, value.toInt());
        } else if (flag == "--only") {
            options.only.clear();
            for (const QString& part : value.split(',', Qt::SkipEmptyParts)) {
                options.only.insert(part.trimmed().toUpper().toStdString());
            }
        } else {
            std::cerr << "usage: bench_system [--repeat N] [--idle SECONDS] [--trips N] "
                         "[--switches N] [--only P1,P3,P4,P5,SWITCH]\n";
            return 64;
        }
    }
    deskhand::e2e::Bench bench(options);
    return bench.run();
}
