#include "core/account/session_backends.h"

#include <fcntl.h>
#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QObject>
#include <QSettings>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/platform/logs.h"

namespace deskhand {

namespace {

QObject* backendContext() {
    static QObject* context = new QObject();  // never destroyed
    return context;
}

// Resumes the awaiting coroutine in a later turn of the event loop.
struct NextTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
        QMetaObject::invokeMethod(
            backendContext(), [h] { h.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

}  // namespace

// ---- MemorySessionBackend ------------------------------------------------------------------

MemorySessionBackend::MemorySessionBackend(std::map<std::string, std::string> persisted)
    : m_persisted(std::move(persisted)) {}

MemorySessionBackend::~MemorySessionBackend() = default;

void MemorySessionBackend::Gate::await_suspend(std::coroutine_handle<> h) {
    if (backend->m_held) {
        backend->m_waiting.push_back(h);
        return;
    }
    QMetaObject::invokeMethod(
        backendContext(), [h] { h.resume(); }, Qt::QueuedConnection);
}

void MemorySessionBackend::release() {
    m_held = false;
    auto waiting = std::move(m_waiting);
    m_waiting.clear();
    for (auto h : waiting)
        QMetaObject::invokeMethod(
            backendContext(), [h] { h.resume(); }, Qt::QueuedConnection);
}

void MemorySessionBackend::failKey(const std::string& key, bool fail) {
    if (fail)
        m_failing.insert(key);
    else
        m_failing.erase(key);
}

Task<bool> MemorySessionBackend::load() {
    ++m_loads;
    co_await gate();
    if (m_failLoads)
        co_return false;
    m_values = m_persisted;
    co_return true;
}

std::optional<std::string> MemorySessionBackend::value(const std::string& key) const {
    auto it = m_values.find(key);
    if (it == m_values.end())
        return std::nullopt;
    return it->second;
}

Task<bool> MemorySessionBackend::write(const std::string& keyRef, const std::string& valueRef) {
    const std::string key = keyRef;
    const std::string value = valueRef;
    m_operations.push_back("write " + key);
    m_values[key] = value;
    co_await gate();
    if (m_failing.count(key))
        co_return false;
    m_persisted[key] = value;
    co_return true;
}

Task<bool> MemorySessionBackend::remove(const std::string& keyRef) {
    const std::string key = keyRef;
    m_operations.push_back("remove " + key);
    m_values.erase(key);
    co_await gate();
    if (m_failing.count(key))
        co_return false;
    m_persisted.erase(key);
    co_return true;
}

// ---- FileSessionBackend --------------------------------------------------------------------

FileSessionBackend::FileSessionBackend(std::string path) : m_path(std::move(path)) {}

Task<bool> FileSessionBackend::load() {
    m_values.clear();
    const QString path = QString::fromStdString(m_path);
    QFile file(path);
    if (!file.exists())
        co_return true;
    if (!file.open(QIODevice::ReadOnly)) {
        consolelog::write("The session file cannot be read: " + file.errorString().toStdString());
        co_return false;
    }
    // Keep it owner-only even if someone widened its permissions.
    ::chmod(m_path.c_str(), S_IRUSR | S_IWUSR);
    QJsonParseError parseError{};
    const auto document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        consolelog::write("The session file is damaged; starting without a stored session");
        co_return true;
    }
    const auto object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.value().isString())
            m_values[it.key().toStdString()] = it.value().toString().toStdString();
    }
    co_return true;
}

std::optional<std::string> FileSessionBackend::value(const std::string& key) const {
    auto it = m_values.find(key);
    if (it == m_values.end())
        return std::nullopt;
    return it->second;
}

bool FileSessionBackend::save() {
    QJsonObject object;
    for (const auto& [key, value] : m_values)
        object.insert(QString::fromStdString(key), QString::fromStdString(value));
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);

    const QFileInfo info(QString::fromStdString(m_path));
    QDir().mkpath(info.absolutePath());
    const std::string temp = m_path + ".tmp";
    ::unlink(temp.c_str());
    // Created owner-only from the start, then moved over the old file in one step.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        consolelog::write(std::string("The session file cannot be written: ") +
                          std::strerror(errno));
        return false;
    }
    bool ok = true;
    qsizetype written = 0;
    while (ok && written < bytes.size()) {
        const auto n = ::write(fd, bytes.constData() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        written += n > 0 ? n : 0;
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok)
        ok = ::rename(temp.c_str(), m_path.c_str()) == 0;
    if (!ok) {
        consolelog::write(std::string("The session file cannot be written: ") +
                          std::strerror(errno));
        ::unlink(temp.c_str());
    }
    return ok;
}

Task<bool> FileSessionBackend::write(const std::string& key, const std::string& value) {
    m_values[key] = value;
    co_return save();
}

Task<bool> FileSessionBackend::remove(const std::string& key) {
    m_values.erase(key);
    co_return save();
}

// ---- KeychainSessionBackend ----------------------------------------------------------------

namespace {

// Starts a keychain job and waits for it to finish; the caller owns the job.
Task<> runJob(QKeychain::Job& job) {
    job.setAutoDelete(false);
    job.setInsecureFallback(false);  // never a clear-text copy in the preferences
    auto finished = qCoro(&job, &QKeychain::Job::finished);
    job.start();
    co_await std::move(finished);
}

bool keychainMissing(QKeychain::Error error) {
    return error != QKeychain::NoError && error != QKeychain::EntryNotFound;
}

void announceMemoryOnly() {
    static bool said = false;
    if (!said) {
        said = true;
        consolelog::write(KeychainSessionBackend::kNoKeychainLine);
    }
}

bool isSecret(const std::string& key) {
    return key == SessionStore::kTokenKey;
}

}  // namespace

KeychainSessionBackend::KeychainSessionBackend(Options options) : m_options(std::move(options)) {
    if (m_options.settingsFile.isEmpty())
        m_settings = std::make_unique<QSettings>();
    else
        m_settings = std::make_unique<QSettings>(m_options.settingsFile, QSettings::IniFormat);
}

KeychainSessionBackend::~KeychainSessionBackend() = default;

Task<bool> KeychainSessionBackend::load() {
    m_values.clear();
    m_file.reset();
    m_mode = Mode::Unloaded;
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError) {
        consolelog::write("The preferences store cannot be read");
        co_return false;
    }

    auto job = std::make_unique<QKeychain::ReadPasswordJob>(m_options.service);
    job->setKey(QString::fromLatin1(SessionStore::kTokenKey));
    co_await runJob(*job);
    const auto error = job->error();

    if (!keychainMissing(error)) {
        m_mode = Mode::Keychain;
        if (error == QKeychain::NoError)
            m_values[SessionStore::kTokenKey] = job->textData().toStdString();
        const QString emailKey = QString::fromLatin1(SessionStore::kEmailKey);
        if (m_settings->contains(emailKey))
            m_values[SessionStore::kEmailKey] =
                m_settings->value(emailKey).toString().toStdString();
        co_return true;
    }

    consolelog::write("The keychain cannot be used: " + job->errorString().toStdString());
    if (m_options.fallbackFile) {
        m_file = std::make_unique<FileSessionBackend>(*m_options.fallbackFile);
        const bool ok = co_await m_file->load();
        if (ok) {
            m_mode = Mode::File;
            consolelog::write("The session is kept in the owner-only file " + m_file->path());
            co_return true;
        }
        m_file.reset();
    }
    m_mode = Mode::MemoryOnly;
    announceMemoryOnly();
    co_return true;
}

std::optional<std::string> KeychainSessionBackend::value(const std::string& key) const {
    if (m_mode == Mode::File && m_file)
        return m_file->value(key);
    auto it = m_values.find(key);
    if (it == m_values.end())
        return std::nullopt;
    return it->second;
}

Task<bool> KeychainSessionBackend::write(const std::string& keyRef, const std::string& valueRef) {
    std::string key = keyRef;
    std::string value = valueRef;
    switch (m_mode) {
        case Mode::File:
            co_return co_await m_file->write(key, value);
        case Mode::MemoryOnly:
            m_values[key] = value;
            co_return true;
        case Mode::Unloaded:
            consolelog::write("The session store was written before it was loaded");
            co_return false;
        case Mode::Keychain:
            break;
    }
    m_values[key] = value;
    if (isSecret(key))
        co_return co_await writeSecret(std::move(key), std::move(value));
    co_return writeSetting(key, value);
}

Task<bool> KeychainSessionBackend::remove(const std::string& keyRef) {
    std::string key = keyRef;
    switch (m_mode) {
        case Mode::File:
            co_return co_await m_file->remove(key);
        case Mode::MemoryOnly:
            m_values.erase(key);
            co_return true;
        case Mode::Unloaded:
            consolelog::write("The session store was changed before it was loaded");
            co_return false;
        case Mode::Keychain:
            break;
    }
    m_values.erase(key);
    if (isSecret(key))
        co_return co_await removeSecret(std::move(key));
    co_return removeSetting(key);
}

Task<bool> KeychainSessionBackend::writeSecret(std::string key, std::string value) {
    QKeychain::WritePasswordJob job(m_options.service);
    job.setKey(QString::fromStdString(key));
    job.setTextData(QString::fromStdString(value));
    co_await runJob(job);
    if (job.error() != QKeychain::NoError) {
        consolelog::write("The session could not be stored in the keychain: " +
                          job.errorString().toStdString());
        co_return false;
    }
    co_return true;
}

Task<bool> KeychainSessionBackend::removeSecret(std::string key) {
    QKeychain::DeletePasswordJob job(m_options.service);
    job.setKey(QString::fromStdString(key));
    co_await runJob(job);
    // Nothing stored under the key counts as removed.
    if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound) {
        consolelog::write("The session could not be removed from the keychain: " +
                          job.errorString().toStdString());
        co_return false;
    }
    co_return true;
}

bool KeychainSessionBackend::writeSetting(const std::string& key, const std::string& value) {
    m_settings->setValue(QString::fromStdString(key), QString::fromStdString(value));
    m_settings->sync();
    return m_settings->status() == QSettings::NoError;
}

bool KeychainSessionBackend::removeSetting(const std::string& key) {
    m_settings->remove(QString::fromStdString(key));
    m_settings->sync();
    return m_settings->status() == QSettings::NoError;
}

std::unique_ptr<SessionBackend> makeSystemSessionBackend(std::optional<std::string> fallbackFile) {
    KeychainSessionBackend::Options options;
    options.fallbackFile = std::move(fallbackFile);
    return std::make_unique<KeychainSessionBackend>(std::move(options));
}

}  // namespace deskhand
