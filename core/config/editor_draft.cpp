/*
 * Keeps one JSON file of editor text per account, named by a hash of the e-mail address. save(),
 * load() and remove() each go through fileFor(), so the same address leads them to the same file.
 * Nothing is cached between calls: the object holds just its directory, and the files are the
 * state. The program-wide object sits in a slot that instance() fills on first use and
 * setDirectoryForTesting() can refill.
 */
#include "core/config/editor_draft.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <memory>

#include "core/platform/logs.h"

namespace deskhand {

namespace {

std::unique_ptr<EditorDrafts>& programDrafts() {
    static std::unique_ptr<EditorDrafts> drafts;
    return drafts;
}

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

}  // namespace

EditorDrafts::EditorDrafts(QString directory) : m_directory(std::move(directory)) {}

EditorDrafts& EditorDrafts::instance() {
    auto& drafts = programDrafts();
    if (!drafts) {
        drafts = std::make_unique<EditorDrafts>(
            QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
            QStringLiteral("/drafts"));
    }
    return *drafts;
}

void EditorDrafts::setDirectoryForTesting(const QString& directory) {
    // Replacing the object destroys the earlier one, so a reference taken from instance() before
    // this call must not be used after it.
    programDrafts() = std::make_unique<EditorDrafts>(directory);
}

QString EditorDrafts::fileFor(const std::string& email) const {
    // Trimmed and lower-cased before hashing, so " Ann" and "ann" share one file.
    const QByteArray key = QString::fromStdString(email).trimmed().toLower().toUtf8();
    const QByteArray hash = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex();
    return m_directory + QStringLiteral("/editor-") + QString::fromLatin1(hash) +
           QStringLiteral(".json");
}

bool EditorDrafts::save(const std::string& email, const std::string& text,
                        const QDateTime& savedAt) {
    if (!QDir().mkpath(m_directory)) {
        consolelog::write("Could not keep the editor draft: cannot create " +
                          m_directory.toStdString());
        return false;
    }
    QJsonObject object;
    object.insert(QStringLiteral("savedAt"), savedAt.toUTC().toString(Qt::ISODateWithMs));
    object.insert(QStringLiteral("text"), QString::fromUtf8(text.data(), qsizetype(text.size())));
    // The steps below stop at the first failure, and a QSaveFile that is not committed leaves the
    // earlier draft as it was.
    QSaveFile file(fileFor(email));
    // The temporary file is owner-only from the start; the rename keeps its mode.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(kOwnerOnly) ||
        file.write(QJsonDocument(object).toJson(QJsonDocument::Compact)) < 0 || !file.commit()) {
        consolelog::write("Could not keep the editor draft: " + file.errorString().toStdString());
        return false;
    }
    return true;
}

std::optional<EditorDraft> EditorDrafts::load(const std::string& email) const {
    QFile file(fileFor(email));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Broken JSON yields an empty object here, which the string check below turns into no draft.
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    const auto text = object.value(QStringLiteral("text"));
    if (!text.isString())
        return std::nullopt;
    EditorDraft draft;
    draft.text = text.toString().toStdString();
    // A missing or malformed time gives an invalid QDateTime; the text is still returned.
    draft.savedAt = QDateTime::fromString(object.value(QStringLiteral("savedAt")).toString(),
                                          Qt::ISODateWithMs);
    return draft;
}

void EditorDrafts::remove(const std::string& email) {
    QFile::remove(fileFor(email));
}

}  // namespace deskhand
