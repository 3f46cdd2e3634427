// Start-up of the real Deskhand program: from the process start to a window with content on a
// private X server, against a local Relay service (the deskhand-relay program), then from
// closing the window to the process's end, and the program's peak resident memory. Prints the
// figures of each run and their median; asserts nothing.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/x_session.h"

namespace {

using deskhand::xsession::XServer;

// VmHWM of a running process, in KiB; 0 when it cannot be read.
long peakResidentKib(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').front().toLong();
    }
    return 0;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    QTemporaryDir data;
    QProcess relay;
    relay.start(QStringLiteral(DESKHAND_RELAY_PROGRAM),
                {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                 QStringLiteral("--data"), data.path()});
    std::string address;
    deskhand::xsession::pumpUntil([&] {
        if (!relay.canReadLine())
            return relay.state() == QProcess::NotRunning;
        const QByteArray line = relay.readLine().trimmed();
        if (line.startsWith("listening on 127.0.0.1:"))
            address = "localhost:" + line.mid(23).toStdString();
        return !address.empty();
    });
    XServer x;
    if (address.empty() || !x.start({.screen = "1024x768x24", .windowManager = false})) {
        std::fprintf(stderr, "bench_startup: the relay or Xvfb did not start\n");
        return 1;
    }

    std::vector<double> shown, closed, memory;
    std::printf("%-4s %16s %16s %14s\n", "run", "to window (ms)", "to exit (ms)", "peak RSS (MiB)");
    for (int run = 1; run <= runs; ++run) {
        QTemporaryDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(x.name()));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DESKHAND_RELAY_HOST"), QString::fromStdString(address));
        env.insert(QStringLiteral("GRPC_DEFAULT_SSL_ROOTS_FILE_PATH"),
                   data.filePath(QStringLiteral("ca.pem")));
        env.insert(QStringLiteral("DESKHAND_UPDATE_FEED"),
                   QStringLiteral("http://127.0.0.1:9/appcast.xml"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));

        QProcess deskhand;
        deskhand.setProcessEnvironment(env);
        QElapsedTimer clock;
        clock.start();
        deskhand.start(QStringLiteral(DESKHAND_PROGRAM), QStringList());
        std::optional<unsigned long> window;
        const bool up = deskhand::xsession::pumpUntil([&] {
            window = x.findWindowNamed("Deskhand");
            return window && x.pixelsOffBackground(*window) > 100;
        });
        const double toWindow = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        if (!up) {
            std::fprintf(stderr, "bench_startup: no window in run %d\n", run);
            return 1;
        }
        const double rss = static_cast<double>(peakResidentKib(deskhand.processId())) / 1024.0;
        clock.restart();
        x.closeWindow(*window);
        deskhand::xsession::pumpUntil([&] { return deskhand.state() == QProcess::NotRunning; });
        const double toExit = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        std::printf("%-4d %16.1f %16.1f %14.1f\n", run, toWindow, toExit, rss);
        shown.push_back(toWindow);
        closed.push_back(toExit);
        memory.push_back(rss);
    }
    std::printf("%-4s %16.1f %16.1f %14.1f\n", "med", median(shown), median(closed),
                median(memory));
    relay.terminate();
    relay.waitForFinished(5000);
    return 0;
}
