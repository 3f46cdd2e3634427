#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QLocalServer;

namespace deskhand {

// One Deskhand per user session. The first start holds a lock file in the user's runtime
// folder and listens on a local socket beside it; a later start finds the lock held, hands its
// arguments to the holder over the socket and ends. A lock left by a process that died (even
// by kill -9) is taken over: QLockFile sees that its process is gone.
class SingleInstance : public QObject {
public:
    enum class Role {
        Primary,      // this process holds the lock and listens
        Secondary,    // another Deskhand runs and took the arguments
        Unreachable,  // another Deskhand holds the lock but did not answer
    };

    // folder: where the lock and the socket live; empty for the user's runtime folder (the
    // temporary folder, named for the user, where there is none).
    explicit SingleInstance(QString folder = {});
    ~SingleInstance() override;

    // Takes the lock, or hands arguments to its holder and waits for it to take them. Needs no
    // application object: a later start ends before it opens a display or any bus.
    Role claim(const QStringList& arguments);
    // In the primary, once the application object exists: listens for later starts.
    void listen();

    // In the primary: called with the arguments of every later start.
    void setActivationHandler(std::function<void(const QStringList&)> handler) {
        m_onActivated = std::move(handler);
    }

    const QString& lockPath() const { return m_lockPath; }
    const QString& socketPath() const { return m_socketPath; }
    // The lock holder's process id (after a claim that did not make this one primary).
    qint64 holder() const { return m_holder; }

private:
    bool handOver(const QStringList& arguments);

    QString m_lockPath;
    QString m_socketPath;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
    std::function<void(const QStringList&)> m_onActivated;
    qint64 m_holder = 0;
};

}  // namespace deskhand
