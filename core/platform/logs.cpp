#include "core/platform/logs.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace deskhand {

namespace logs {
namespace {

// The pending text of both logs and the thread that writes it. One object for the life of the
// process (never destroyed: lines may still be written by other objects' destructors at exit;
// once the exit handler has run they go out synchronously).
class Writer {
public:
    static Writer& instance() {
        static Writer* const writer = new Writer;
        return *writer;
    }

    void append(std::FILE* stream, std::string_view line, bool now) {
        hookApplicationQuit();
        std::unique_lock lock(m_mutex);
        std::string& pending = stream == stdout ? m_out : m_err;
        pending.append(line);
        pending.push_back('\n');
        if (now || m_exited) {
            writePending(lock);
            return;
        }
        ensureThread();
        // Only the first line of a batch wakes the thread; the rest join it.
        if (!m_due) {
            m_due = true;
            m_wake.notify_one();
        }
    }

    void flush() {
        std::unique_lock lock(m_mutex);
        writePending(lock);
    }

    void setInterval(std::chrono::milliseconds interval) {
        std::lock_guard lock(m_mutex);
        m_interval = interval;
        m_wake.notify_one();
    }

    std::chrono::milliseconds interval() {
        std::lock_guard lock(m_mutex);
        return m_interval;
    }

private:
    Writer() = default;

    // Both streams in one go, under the lock, so the lines of one stream keep their order.
    void writePending(std::unique_lock<std::mutex>&) {
        if (!m_out.empty()) {
            std::fwrite(m_out.data(), 1, m_out.size(), stdout);
            std::fflush(stdout);
            m_out.clear();
        }
        if (!m_err.empty()) {
            std::fwrite(m_err.data(), 1, m_err.size(), stderr);
            std::fflush(stderr);
            m_err.clear();
        }
        m_due = false;
    }

    void ensureThread() {
        // A forked child has the parent's state but not its thread.
        if (m_thread && m_threadPid == ::getpid()) {
            return;
        }
        m_threadPid = ::getpid();
        m_stop = false;
        m_thread = new std::thread([this] { run(); });
        if (!m_exitHandler) {
            m_exitHandler = true;
            std::atexit([] { Writer::instance().stopAtExit(); });
        }
    }

    void run() {
        std::unique_lock lock(m_mutex);
        while (!m_stop) {
            m_wake.wait(lock, [this] { return m_stop || m_due; });
            if (m_stop) {
                break;
            }
            // Let the batch gather for one interval (or until flush() took it).
            const auto until = std::chrono::steady_clock::now() + m_interval;
            m_wake.wait_until(lock, until, [&] {
                return m_stop || !m_due || std::chrono::steady_clock::now() >= until;
            });
            writePending(lock);
        }
    }

    void stopAtExit() {
        std::thread* thread = nullptr;
        {
            std::unique_lock lock(m_mutex);
            m_exited = true;
            m_stop = true;
            if (m_threadPid == ::getpid()) {
                thread = m_thread;
            }
            m_thread = nullptr;
            m_wake.notify_one();
        }
        if (thread) {
            thread->join();
            delete thread;
        }
        flush();
    }

    // The main thread's event loop may end long before the process does (and a program that
    // is killed after its window closed never reaches exit): what is pending goes out when the
    // application is about to quit.
    void hookApplicationQuit() {
        if (m_quitHooked.load(std::memory_order_relaxed)) {
            return;
        }
        auto* app = QCoreApplication::instance();
        if (!app || m_quitHooked.exchange(true)) {
            return;
        }
        QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { logs::flush(); });
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::string m_out;
    std::string m_err;
    std::chrono::milliseconds m_interval{100};
    bool m_due = false;
    bool m_stop = false;
    bool m_exited = false;
    bool m_exitHandler = false;
    std::thread* m_thread = nullptr;  // owned; left alone in a forked child
    pid_t m_threadPid = 0;
    std::atomic<bool> m_quitHooked{false};
};

}  // namespace

std::chrono::milliseconds flushInterval() {
    return Writer::instance().interval();
}

void setFlushInterval(std::chrono::milliseconds interval) {
    Writer::instance().setInterval(interval);
}

void flush() {
    Writer::instance().flush();
}

}  // namespace logs

namespace consolelog {
namespace {
Capture* g_capture = nullptr;
}

void write(std::string_view line) {
    if (g_capture) {
        g_capture->m_lines.emplace_back(line);
        return;
    }
    logs::Writer::instance().append(stdout, line, false);
}

Capture::Capture() : m_previous(g_capture) {
    g_capture = this;
}
Capture::~Capture() {
    g_capture = m_previous;
}

bool Capture::contains(std::string_view line) const {
    return std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end();
}

int Capture::countStartingWith(std::string_view prefix) const {
    return static_cast<int>(std::count_if(m_lines.begin(), m_lines.end(), [&](const auto& l) {
        return std::string_view(l).substr(0, prefix.size()) == prefix;
    }));
}

}  // namespace consolelog

namespace devlog {
namespace {
Capture* g_capture = nullptr;
std::uint64_t g_sequence = 0;
}  // namespace

void write(std::string text, std::string_view source, int level) {
    const std::uint64_t sequence = g_sequence++;
    if (g_capture) {
        g_capture->m_entries.push_back(DeveloperLogEntry{std::move(text), std::string(source),
                                                         level, QDateTime::currentMSecsSinceEpoch(),
                                                         sequence});
        return;
    }
    std::string line;
    line.reserve(source.size() + text.size() + 10);
    line.append("[").append(source).append("]");
    if (level >= kError) {
        line.append(" ERROR");
    }
    line.append(" ").append(text);
    // An error entry is written at once, with everything before it.
    logs::Writer::instance().append(stderr, line, level >= kError);
}

Capture::Capture() : m_previous(g_capture) {
    g_capture = this;
}
Capture::~Capture() {
    g_capture = m_previous;
}

std::vector<std::string> Capture::texts() const {
    std::vector<std::string> out;
    for (const auto& e : m_entries)
        out.push_back(e.text);
    return out;
}

bool Capture::containsText(std::string_view text) const {
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [&](const auto& e) { return e.text == text; });
}

}  // namespace devlog

}  // namespace deskhand
