#pragma once

#include <QDateTime>
#include <QString>
#include <optional>
#include <string>

namespace deskhand {

// Editor text that was not pushed when its editor went away, kept per account until it is
// pushed or discarded.
struct EditorDraft {
    std::string text;
    QDateTime savedAt;  // UTC
};

// The drafts of the YAML editor: one owner-only file (0600) per account in the data folder,
// named by a hash of the account's e-mail address. Files are written atomically (a temporary
// file renamed over the old one), so a draft is either the old or the new one, never half.
class EditorDrafts {
public:
    // directory: where the files go; created on the first save.
    explicit EditorDrafts(QString directory);

    // The program's drafts: "drafts" in QStandardPaths::AppDataLocation, or the directory
    // given to setDirectoryForTesting.
    static EditorDrafts& instance();
    static void setDirectoryForTesting(const QString& directory);

    const QString& directory() const { return m_directory; }
    // The file of email's draft (the e-mail is trimmed and compared case-insensitively).
    QString fileFor(const std::string& email) const;

    // False when the file could not be written (logged).
    bool save(const std::string& email, const std::string& text,
              const QDateTime& savedAt = QDateTime::currentDateTimeUtc());
    std::optional<EditorDraft> load(const std::string& email) const;
    void remove(const std::string& email);

private:
    QString m_directory;
};

}  // namespace deskhand
