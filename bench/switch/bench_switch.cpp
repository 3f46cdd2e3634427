// bench_switch: how fast a window switch reaches the keypad, and how often the signed-in
// Deskhand wakes while nothing changes. On a private X server (Xvfb with openbox), the local
// relay, a keypad in this process and two test windows:
//
//   switch latency: the window manager is asked to activate the other window (the client
//      message xdotool windowactivate sends) and the time until the keypad has received the
//      "active_app_changed" naming it; p50 and p99 over --switches switches.
//   idle wake-ups: strace -c on Deskhand's main thread for --idle seconds with one window in
//      front and nothing changing: the calls that put the event loop to sleep (poll, ppoll,
//      epoll_wait), so each is one wake-up of the loop; and every system call of every thread
//      (gRPC's own threads included) beside it.
//
//   bench_switch [--switches N] [--idle SECONDS] [--program PATH]
// --program runs another Deskhand executable (an older build, to compare).
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>

#include "tests/e2e/harness.h"

// clang-format off
#include <X11/Xlib.h>
// clang-format on

namespace deskhand::e2e {
namespace {

struct Options {
    int switches = 50;
    int idleSeconds = 30;
    QString program = DeskhandProcess::program();
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return NAN;
    }
    std::sort(v.begin(), v.end());
    const auto index = static_cast<std::size_t>(std::ceil(p / 100.0 * v.size())) - 1;
    return v[std::min(index, v.size() - 1)];
}

// The "calls" column of strace -c's summary, by system call name.
std::map<std::string, long> straceCalls(const std::string& summary) {
    std::map<std::string, long> calls;
    std::istringstream in(summary);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string w; fields >> w;) {
            f.push_back(w);
        }
        // "% time seconds usecs/call calls [errors] syscall"
        if (f.size() < 5 || f.back() == "syscall" || f.back() == "total" ||
            f.front().find_first_not_of("0123456789.") != std::string::npos) {
            if (f.size() >= 4 && f.back() == "total") {
                calls["total"] = std::stol(f[3]);
            }
            continue;
        }
        calls[f.back()] = std::stol(f[3]);
    }
    return calls;
}

class Bench {
public:
    explicit Bench(Options options) : m_options(std::move(options)) {}

    int run() {
        if (!m_x.start()) {
            std::cerr << "bench: no X server\n";
            return 1;
        }
        RelayProcess relay(m_root + "/relay");
        if (!relay.start()) {
            return 1;
        }
        UrlRecorder urls(m_root + "/urls");
        urls.install();
        DeskhandProcess deskhand(relay, m_root + "/home", urls);
        deskhand.setAccessible(false);
        Keypad keypad(relay.address(), relay.caFile(), relay.dataDir(), m_email);
        if (!keypad.connect()) {
            std::cerr << "bench: the keypad cannot connect\n";
            return 1;
        }
        if (!deskhand.seedSession(signInAs(relay, m_email, "deskhand"), m_email)) {
            std::cerr << "bench: no session for Deskhand\n";
            return 1;
        }
        TestWindow a("BenchSwitchA"), b("BenchSwitchB");
        if (!a.start() || !b.start()) {
            std::cerr << "bench: no test windows\n";
            return 1;
        }

        Child program("Deskhand");
        program.logTo(m_root + "/home/deskhand");
        if (!program.start(m_options.program, {}, deskhand.environment())) {
            std::cerr << "bench: " << m_options.program.toStdString() << " does not start\n";
            return 1;
        }
        if (!waitFor([&] {
                keypad.pump();
                return !keypad.deskhands().empty() || !program.running();
            }) ||
            keypad.deskhands().empty()) {
            std::cerr << "bench: Deskhand did not connect\n" << program.errorOutput();
            return 1;
        }
        m_x.activate(a.window());
        if (!reported(keypad, a.wmClass(), Clock::now() - std::chrono::hours(1))) {
            std::cerr << "bench: no report of the first window\n";
            return 1;
        }
        // Let start-up work finish before anything is measured.
        settle(std::chrono::seconds(3));

        std::vector<double> latencies;
        for (int i = 0; i < m_options.switches; ++i) {
            const TestWindow& next = i % 2 == 0 ? b : a;
            const auto asked = Clock::now();
            m_x.activate(next.window());
            const auto at = reported(keypad, next.wmClass(), asked);
            if (!at) {
                std::cerr << "bench: switch " << i << " was not reported\n";
                return 1;
            }
            latencies.push_back(std::chrono::duration<double, std::milli>(*at - asked).count());
            settle(std::chrono::milliseconds(100));
        }

        m_x.activate(a.window());
        reported(keypad, a.wmClass(), Clock::now());
        settle(std::chrono::seconds(2));
        const auto mainThread = strace(program.pid(), false);
        const auto allThreads = strace(program.pid(), true);
        program.stop();

        const double seconds = m_options.idleSeconds;
        const auto per = [&](const std::map<std::string, long>& calls, const char* name) {
            const auto it = calls.find(name);
            return it == calls.end() ? 0.0 : static_cast<double>(it->second) / seconds;
        };
        const double sleeps = per(mainThread, "poll") + per(mainThread, "ppoll") +
                              per(mainThread, "epoll_wait") + per(mainThread, "epoll_pwait");
        std::printf("program: %s\n", m_options.program.toStdString().c_str());
        std::printf("switch to active_app_changed (%d switches): p50 %.1f ms, p99 %.1f ms\n",
                    m_options.switches, percentile(latencies, 50), percentile(latencies, 99));
        std::printf(
            "idle %d s, main thread: %.2f event-loop wake-ups/s (poll calls), "
            "%.2f system calls/s\n",
            m_options.idleSeconds, sleeps, per(mainThread, "total"));
        std::printf("idle %d s, all threads: %.2f system calls/s\n", m_options.idleSeconds,
                    per(allThreads, "total"));
        for (const auto& [name, count] : mainThread) {
            if (name != "total") {
                std::printf("  main thread %-14s %8.2f/s\n", name.c_str(),
                            static_cast<double>(count) / seconds);
            }
        }
        return 0;
    }

private:
    // When the keypad received the report naming this window's class, after `after`.
    std::optional<Clock::time_point> reported(Keypad& keypad, const std::string& wmClass,
                                              Clock::time_point after) {
        std::optional<Clock::time_point> at;
        waitFor([&] {
            keypad.pump();
            for (const auto& r : keypad.received()) {
                if (r.at >= after && r.payload.is_object() &&
                    r.payload.value("type", "") == "active_app_changed" &&
                    r.payload.value("bundleId", Json()) == wmClass) {
                    at = r.at;
                    return true;
                }
            }
            return false;
        });
        return at;
    }

    // strace -c of one process for the idle time: its main thread, or all its threads.
    std::map<std::string, long> strace(pid_t pid, bool threads) {
        QStringList args{"-s", "INT", QString::number(m_options.idleSeconds), "strace", "-c"};
        if (threads) {
            args << "-f";
        }
        args << "-p" << QString::number(pid);
        const Run run = runToEnd("timeout", args, std::chrono::seconds(m_options.idleSeconds + 30));
        return straceCalls(run.err);
    }

    Options m_options;
    QTemporaryDir m_temp;
    std::string m_root = m_temp.path().toStdString();
    std::string m_email = "switch@example.com";
    XSession m_x;
};

}  // namespace
}  // namespace deskhand::e2e

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    deskhand::e2e::Options options;
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString& flag = args[i];
        const QString& value = args[i + 1];
        if (flag == "--switches") {
            options.switches = std::max(2, value.toInt());
        } else if (flag == "--idle") {
            options.idleSeconds = std::max(1, value.toInt());
        } else if (flag == "--program") {
            options.program = value;
        } else {
            std::cerr << "usage: bench_switch [--switches N] [--idle SECONDS] [--program PATH]\n";
            return 64;
        }
    }
    deskhand::e2e::Bench bench(options);
    return bench.run();
}
