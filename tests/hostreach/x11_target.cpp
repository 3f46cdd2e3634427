// A target application for the X11 backend's tests, run as a process of its own: one window
// that takes key presses, pastes on Control+V, and answers commands on standard input. Every
// line it prints is "ready <window id>", "paste <text>", "copied" or "clipboard <text>", texts
// percent-encoded so that any text fits on one line.
//
// Commands: "copy <percent-encoded text>" puts the text on the clipboard; "copy-empty" puts a
// plain-text entry of no bytes there; "read" prints what the clipboard's plain text is now.
#include <unistd.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QSocketNotifier>
#include <QUrl>
#include <QWindow>
#include <cstdio>
#include <string>

namespace {

void say(const QByteArray& line) {
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QByteArray encoded(const QString& text) {
    return QUrl::toPercentEncoding(text);
}

class TargetWindow : public QWindow {
protected:
    void exposeEvent(QExposeEvent*) override {
        if (isExposed() && !m_announced) {
            m_announced = true;
            say("ready " + QByteArray::number(static_cast<qulonglong>(winId())));
        }
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_V && (event->modifiers() & Qt::ControlModifier)) {
            say("paste " + encoded(QGuiApplication::clipboard()->text()));
        }
    }

private:
    bool m_announced = false;
};

void command(const QByteArray& line) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (line.startsWith("copy ")) {
        clipboard->setText(QUrl::fromPercentEncoding(line.mid(5)));
        say("copied");
    } else if (line == "copy-empty") {
        auto* mime = new QMimeData;
        mime->setData(QStringLiteral("text/plain"), QByteArray());
        clipboard->setMimeData(mime);
        say("copied");
    } else if (line == "read") {
        say("clipboard " + encoded(clipboard->text()));
    }
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    TargetWindow window;
    window.resize(160, 100);
    window.show();

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            QCoreApplication::quit();  // the test has gone
            return;
        }
        pending.append(buffer, static_cast<qsizetype>(n));
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            command(pending.left(end));
            pending.remove(0, end + 1);
        }
    });
    return app.exec();
}
