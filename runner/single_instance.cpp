#include "runner/single_instance.h"

#include <unistd.h>

#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace deskhand {

namespace {

// How long a later start tries to reach the holder (which may itself be starting).
constexpr int kHandOverMs = 10'000;
constexpr char kAck[] = "ok\n";

QString defaultFolder() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
        return runtime;
    const QString folder = QDir::tempPath() + QStringLiteral("/deskhand-%1").arg(getuid());
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return folder;
}

}  // namespace

SingleInstance::SingleInstance(QString folder) {
    if (folder.isEmpty())
        folder = defaultFolder();
    m_lockPath = folder + QStringLiteral("/deskhand.lock");
    m_socketPath = folder + QStringLiteral("/deskhand.socket");
}

SingleInstance::~SingleInstance() {
    if (m_server) {
        m_server->close();
        QLocalServer::removeServer(m_socketPath);
    }
}

SingleInstance::Role SingleInstance::claim(const QStringList& arguments) {
    m_lock = std::make_unique<QLockFile>(m_lockPath);
    // Only a dead holder makes the lock stale, never its age: Deskhand runs for days.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0))
        return Role::Primary;
    QString host, application;
    m_lock->getLockInfo(&m_holder, &host, &application);
    if (handOver(arguments))
        return Role::Secondary;
    // The holder may have ended meanwhile: one more try at the lock.
    if (m_lock->tryLock(0))
        return Role::Primary;
    return Role::Unreachable;
}

void SingleInstance::listen() {
    if (m_server || !m_lock || !m_lock->isLocked())
        return;
    // A socket left by a process that died is in the way.
    QLocalServer::removeServer(m_socketPath);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    m_server->listen(m_socketPath);
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                QDataStream in(socket);
                in.startTransaction();
                QStringList arguments;
                in >> arguments;
                if (!in.commitTransaction())
                    return;  // not all of it yet
                socket->write(kAck);
                socket->flush();
                if (m_onActivated)
                    m_onActivated(arguments);
            });
        }
    });
}

bool SingleInstance::handOver(const QStringList& arguments) {
    const QDeadlineTimer deadline(kHandOverMs);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(m_socketPath);
        if (socket.waitForConnected(1000)) {
            QByteArray message;
            QDataStream out(&message, QIODevice::WriteOnly);
            out << arguments;
            socket.write(message);
            QByteArray answer;
            if (socket.waitForBytesWritten(2000)) {
                while (!answer.contains('\n') &&
                       socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
                    answer += socket.readAll();
            }
            if (answer.startsWith(kAck))
                return true;
        }
        // Not listening yet (still starting), or gone: is the lock still held?
        QLockFile probe(m_lockPath);
        probe.setStaleLockTime(0);
        if (probe.tryLock(0))
            return false;  // nobody holds it any more (released as probe goes)
        QThread::msleep(100);
    }
    return false;
}

}  // namespace deskhand
