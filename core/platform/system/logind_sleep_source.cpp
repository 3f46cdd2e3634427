/*
 * Subscribes to logind's sleep signal over D-Bus and runs a callback when the computer resumes.
 * The factory checks the bus first, then wraps a QObject watcher in the SleepSource it returns;
 * that watcher subscribes in its constructor and unsubscribes in its destructor. So the caller
 * ends the watching simply by dropping the returned object.
 */
#include "core/platform/system/logind_sleep_source.h"

#include <QObject>
#include <utility>

namespace deskhand {

namespace {

constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kInterface = "org.freedesktop.login1.Manager";
constexpr const char* kSignal = "PrepareForSleep";

class LogindWatcher : public QObject {
    Q_OBJECT
public:
    LogindWatcher(std::function<void()> onWake, QDBusConnection bus)
        : m_onWake(std::move(onWake)), m_bus(std::move(bus)) {
        // The string-based SLOT form needs a QObject with a matching bool slot. The result is kept
        // so that the destructor undoes only a subscription that was made.
        m_connected = m_bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                    QString::fromLatin1(kInterface), QString::fromLatin1(kSignal),
                                    this, SLOT(prepareForSleep(bool)));
    }
    ~LogindWatcher() override {
        if (m_connected) {
            m_bus.disconnect(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                             QString::fromLatin1(kInterface), QString::fromLatin1(kSignal), this,
                             SLOT(prepareForSleep(bool)));
        }
    }

public slots:
    // true: about to sleep; false: resumed.
    void prepareForSleep(bool start) {
        // The signal comes both before sleep and after it, so true is ignored; an empty
        // std::function would throw if called.
        if (!start && m_onWake) {
            m_onWake();
        }
    }

private:
    std::function<void()> m_onWake;
    QDBusConnection m_bus;
    bool m_connected = false;
};

class LogindSleepSource : public SleepSource {
public:
    LogindSleepSource(std::function<void()> onWake, const QDBusConnection& bus)
        : m_watcher(std::move(onWake), bus) {}

private:
    LogindWatcher m_watcher;
};

}  // namespace

std::unique_ptr<SleepSource> createLogindSleepSource(std::function<void()> onWake,
                                                     const QDBusConnection& bus) {
    if (!bus.isConnected()) {
        return nullptr;
    }
    return std::make_unique<LogindSleepSource>(std::move(onWake), bus);
}

std::unique_ptr<SleepSource> createSleepSource(std::function<void()> onWake) {
    return createLogindSleepSource(std::move(onWake), QDBusConnection::systemBus());
}

}  // namespace deskhand

#include "logind_sleep_source.moc"
