#include "core/account/session_backends.h"

#include <fcntl.h>
#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QObject>
#include <QSettings>
#include <cerrno>
#include <cstdint>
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

// When the token in a place was written (milliseconds since the epoch), kept beside it: in the
// preferences for the keychain's token, in the file for the file's. None (a session stored
// before there were stamps) counts as the oldest.
constexpr const char* kWrittenAtKey = "session_token_written_at";
// A sign-out that could not reach the keychain, in the preferences: the next run that reaches
// it removes the token an earlier run left there.
constexpr const char* kSignOutPendingKey = "session_sign_out_pending";

std::int64_t stampFrom(const std::optional<std::string>& text) {
    if (!text)
        return 0;
    try {
        return std::stoll(*text);
    } catch (...) {
        return 0;
    }
}

std::string nowStamp() {
    return std::to_string(QDateTime::currentMSecsSinceEpoch());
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
    m_keychainReadable = false;
    m_mode = Mode::Unloaded;
    m_settings->sync();
    const std::string settingsPath = m_settings->fileName().toStdString();
    if (m_settings->status() == QSettings::FormatError) {
        // QSettings has read every line it could make sense of. The file is left as it is
        // until a setting is saved.
        consolelog::write("The preferences file " + settingsPath +
                          " is damaged; using what could be read from it");
    } else if (m_settings->status() != QSettings::NoError) {
        consolelog::write("The preferences store cannot be read: " + settingsPath);
        co_return false;
    }

    auto job = std::make_unique<QKeychain::ReadPasswordJob>(m_options.service);
    job->setKey(QString::fromLatin1(SessionStore::kTokenKey));
    co_await runJob(*job);
    const auto error = job->error();
    m_keychainReadable = !keychainMissing(error);
    if (!m_keychainReadable)
        consolelog::write("The keychain cannot be used: " + job->errorString().toStdString());

    // The owner-only file is read whenever one is configured: an earlier run may have put the
    // session there (no keychain then, or one that could not be written).
    bool fileLoaded = false;
    if (m_options.fallbackFile) {
        m_file = std::make_unique<FileSessionBackend>(*m_options.fallbackFile);
        fileLoaded = co_await m_file->load();
        if (!fileLoaded)
            m_file.reset();
    }

    std::optional<std::string> keychainToken;
    if (m_keychainReadable && error == QKeychain::NoError)
        keychainToken = job->textData().toStdString();
    const QString pendingKey = QString::fromLatin1(kSignOutPendingKey);
    if (m_keychainReadable && m_settings->contains(pendingKey)) {
        // An earlier run signed out without reaching the keychain: finish it now.
        if (co_await removeSecret(SessionStore::kTokenKey)) {
            keychainToken.reset();
            removeSetting(kSignOutPendingKey);
            removeSetting(kWrittenAtKey);
        }
    }
    const std::optional<std::string> fileToken =
        m_file ? m_file->value(SessionStore::kTokenKey) : std::nullopt;
    const std::int64_t keychainStamp = stampFrom(
        m_settings->contains(QString::fromLatin1(kWrittenAtKey))
            ? std::optional<std::string>(
                  m_settings->value(QString::fromLatin1(kWrittenAtKey)).toString().toStdString())
            : std::nullopt);
    const std::int64_t fileStamp = stampFrom(m_file ? m_file->value(kWrittenAtKey) : std::nullopt);
    if (keychainToken && fileToken && fileStamp > keychainStamp) {
        // A later run kept its session in the file while the keychain could not take it: that
        // session is the newest, and the keychain's older one goes now that it can be reached.
        if (co_await removeSecret(SessionStore::kTokenKey))
            removeSetting(kWrittenAtKey);
        keychainToken.reset();
    }
    if (keychainToken)
        m_values[SessionStore::kTokenKey] = *keychainToken;
    else if (fileToken)
        m_values[SessionStore::kTokenKey] = *fileToken;
    const QString emailKey = QString::fromLatin1(SessionStore::kEmailKey);
    if (m_settings->contains(emailKey))
        m_values[SessionStore::kEmailKey] = m_settings->value(emailKey).toString().toStdString();
    else if (m_file && m_file->value(SessionStore::kEmailKey))
        m_values[SessionStore::kEmailKey] = *m_file->value(SessionStore::kEmailKey);

    if (m_keychainReadable) {
        m_mode = Mode::Keychain;
    } else if (m_file) {
        m_mode = Mode::File;
        consolelog::write("The session is kept in the owner-only file " + m_file->path());
    } else {
        m_mode = Mode::MemoryOnly;
        announceMemoryOnly();
    }
    co_return true;
}

std::optional<std::string> KeychainSessionBackend::value(const std::string& key) const {
    auto it = m_values.find(key);
    if (it == m_values.end())
        return std::nullopt;
    return it->second;
}

Task<bool> KeychainSessionBackend::write(const std::string& keyRef, const std::string& valueRef) {
    std::string key = keyRef;
    std::string value = valueRef;
    if (m_mode == Mode::Unloaded) {
        consolelog::write("The session store was written before it was loaded");
        co_return false;
    }
    m_values[key] = value;
    switch (m_mode) {
        case Mode::File:
            if (isSecret(key) && !co_await m_file->write(kWrittenAtKey, nowStamp()))
                co_return false;
            co_return co_await m_file->write(key, value);
        case Mode::MemoryOnly:
            co_return true;
        case Mode::Unloaded:
        case Mode::Keychain:
            break;
    }
    if (!isSecret(key))
        co_return writeSetting(key, value);
    const auto failure = co_await writeSecret(std::move(key), std::move(value));
    if (!failure) {
        // The newest session is this one; no earlier sign-out is left to finish.
        bool ok = writeSetting(kWrittenAtKey, nowStamp());
        ok = removeSetting(kSignOutPendingKey) && ok;
        // The keychain has it now: no clear-text copy stays in the file from an earlier run.
        if (m_file && m_file->value(SessionStore::kTokenKey)) {
            ok = co_await m_file->remove(SessionStore::kTokenKey) && ok;
            ok = co_await m_file->remove(kWrittenAtKey) && ok;
        }
        co_return ok;
    }
    co_return co_await fallBackFromKeychain(*failure);
}

Task<bool> KeychainSessionBackend::fallBackFromKeychain(std::string reason) {
    if (m_file) {
        m_mode = Mode::File;
        consolelog::write("The session could not be stored in the keychain (" + reason +
                          "); it is kept in the owner-only file " + m_file->path());
        // The whole session goes to the file, so that it is found there at the next start, as
        // the newest one (the keychain may still hold an older token).
        bool ok = co_await m_file->write(kWrittenAtKey, nowStamp());
        for (const auto& [key, value] : std::map<std::string, std::string>(m_values))
            ok = co_await m_file->write(key, value) && ok;
        co_return ok;
    }
    m_mode = Mode::MemoryOnly;
    consolelog::write("The session could not be stored in the keychain (" + reason +
                      "); it is kept in memory only and will not survive a restart.");
    co_return false;
}

Task<bool> KeychainSessionBackend::remove(const std::string& keyRef) {
    std::string key = keyRef;
    if (m_mode == Mode::Unloaded) {
        consolelog::write("The session store was changed before it was loaded");
        co_return false;
    }
    m_values.erase(key);
    // From every place that may hold it, whichever this run writes to: a value left in another
    // place by an earlier run would come back at the next start.
    bool ok = true;
    if (isSecret(key)) {
        // A keychain that cannot be reached may still hold a token of an earlier run: the
        // sign-out is finished by the next run that reaches it.
        if (!m_keychainReadable || !co_await removeSecret(key))
            writeSetting(kSignOutPendingKey, nowStamp());
        else
            removeSetting(kSignOutPendingKey);
        ok = removeSetting(kWrittenAtKey) && ok;
        if (m_file && m_file->value(kWrittenAtKey))
            ok = co_await m_file->remove(kWrittenAtKey) && ok;
    } else {
        ok = removeSetting(key) && ok;
    }
    if (m_file && m_file->value(key))
        ok = co_await m_file->remove(key) && ok;
    co_return ok;
}

Task<std::optional<std::string>> KeychainSessionBackend::writeSecret(std::string key,
                                                                     std::string value) {
    QKeychain::WritePasswordJob job(m_options.service);
    job.setKey(QString::fromStdString(key));
    job.setTextData(QString::fromStdString(value));
    co_await runJob(job);
    if (job.error() != QKeychain::NoError)
        co_return job.errorString().toStdString();
    co_return std::nullopt;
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

// QSettings::status() keeps the first error it met: a FormatError from reading a damaged file
// stays even after a successful write, so only an access error counts as a failed write.
bool KeychainSessionBackend::writeSetting(const std::string& key, const std::string& value) {
    m_settings->setValue(QString::fromStdString(key), QString::fromStdString(value));
    m_settings->sync();
    return m_settings->status() != QSettings::AccessError;
}

bool KeychainSessionBackend::removeSetting(const std::string& key) {
    const QString name = QString::fromStdString(key);
    if (!m_settings->contains(name))
        return m_settings->status() != QSettings::AccessError;
    m_settings->remove(name);
    m_settings->sync();
    return m_settings->status() != QSettings::AccessError;
}

std::unique_ptr<SessionBackend> makeSystemSessionBackend(std::optional<std::string> fallbackFile) {
    KeychainSessionBackend::Options options;
    options.fallbackFile = std::move(fallbackFile);
    return std::make_unique<KeychainSessionBackend>(std::move(options));
}

}  // namespace deskhand
