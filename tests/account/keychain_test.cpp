// The system backend against a real Secret Service (run under with-secret-service): the token
// goes to the keychain, the e-mail to the preferences file, and both come back after a restart.
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>

#include "tests/support/keychain_fixture.h"

namespace deskhand {
namespace {

using testing::runTask;

struct KeychainFixture : KeychainStoreFixture {
    QByteArray preferencesFile() const { return contents(options.settingsFile); }

    // A run of the program between this test's runs, with the same keychain service,
    // preferences and owner-only file but no keychain within reach (its session bus leads
    // nowhere). Returns its result (the last line it printed); fails the test when it fails.
    std::string runWithoutKeychain(const QStringList& arguments) {
        QProcess probe;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/deskhand-no-bus");
        probe.setProcessEnvironment(environment);
        probe.start(DESKHAND_SESSION_PROBE,
                    QStringList{options.service, options.settingsFile,
                                QString::fromStdString(*options.fallbackFile)} +
                        arguments);
        EXPECT_TRUE(probe.waitForFinished(30000));
        EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
        // The probe's answer is its one line of its own among the store's log lines.
        for (const auto& line : probe.readAllStandardOutput().split('\n')) {
            if (line.startsWith("answer: "))
                return line.mid(8).trimmed().toStdString();
        }
        return {};
    }

    // Drops the stamps of when each place's token was written, as a run made before there
    // were stamps would have left them.
    void forgetWhenWritten(const QString& file) {
        QSettings settings(options.settingsFile, QSettings::IniFormat);
        settings.remove("session_token_written_at");
        settings.sync();
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        auto object = QJsonDocument::fromJson(f.readAll()).object();
        f.close();
        object.remove("session_token_written_at");
        writeFile(file, QJsonDocument(object).toJson(QJsonDocument::Compact));
    }
    static void writeFile(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
};

TEST_F(KeychainFixture, TheSessionSurvivesARestartWithTheTokenOnlyInTheKeychain) {
    const std::string token = "tok-" + QUuid::createUuid().toString(QUuid::Id128).toStdString();
    {
        KeychainSessionBackend* backend = nullptr;
        auto store = openStore(&backend);
        ASSERT_EQ(backend->mode(), KeychainSessionBackend::Mode::Keychain);
        EXPECT_FALSE(store->readToken().has_value());
        EXPECT_TRUE(runTask(store->saveToken(token)));
        EXPECT_TRUE(runTask(store->saveEmail("user@example.com")));
    }
    EXPECT_FALSE(preferencesFile().contains(QByteArray::fromStdString(token)))
        << "the token never goes to the preferences file";
    EXPECT_TRUE(preferencesFile().contains("user@example.com"));
    for (const auto& line : console.lines())
        EXPECT_EQ(line.find(token), std::string::npos) << "the token is never logged";

    {
        KeychainSessionBackend* backend = nullptr;
        auto store = openStore(&backend);
        EXPECT_EQ(store->readToken(), std::optional<std::string>(token));
        EXPECT_EQ(backend->value("user_email"), std::optional<std::string>("user@example.com"));
        EXPECT_TRUE(store->hasToken());
        EXPECT_TRUE(runTask(store->clear()));
        EXPECT_FALSE(store->readToken().has_value());
    }
    {
        KeychainSessionBackend* backend = nullptr;
        auto store = openStore(&backend);
        EXPECT_FALSE(store->readToken().has_value());
        EXPECT_FALSE(backend->value("user_email").has_value());
        EXPECT_FALSE(preferencesFile().contains("user@example.com"));
        // Removing what is not stored succeeds.
        EXPECT_TRUE(runTask(store->clear()));
    }
    EXPECT_FALSE(console.contains(KeychainSessionBackend::kNoKeychainLine));
}

TEST_F(KeychainFixture, AnEmptyTokenIsStoredAndCountsAsNoSession) {
    {
        auto store = openStore();
        EXPECT_TRUE(runTask(store->saveToken("")));
    }
    auto store = openStore();
    EXPECT_EQ(store->readToken(), std::optional<std::string>(""));
    EXPECT_FALSE(store->hasToken());
}

TEST_F(KeychainFixture, OverwritingTheTokenKeepsTheNewest) {
    {
        auto store = openStore();
        EXPECT_TRUE(runTask(store->saveToken("first")));
        EXPECT_TRUE(runTask(store->saveToken("second")));
    }
    auto store = openStore();
    EXPECT_EQ(store->readToken(), std::optional<std::string>("second"));
}

// An earlier run without a keychain left the session in the opt-in file; this run has one.
TEST_F(KeychainFixture, ClearingRemovesTheSessionFromTheFileAnEarlierRunUsedToo) {
    const QString file = dir.filePath("session.json");
    options.fallbackFile = file.toStdString();
    writeFile(file, R"({"session_token":"file-token","user_email":"old@example.com"})");
    {
        KeychainSessionBackend* backend = nullptr;
        auto store = openStore(&backend);
        ASSERT_EQ(backend->mode(), KeychainSessionBackend::Mode::Keychain);
        // The earlier run's session is found where it was left.
        EXPECT_EQ(store->readToken(), std::optional<std::string>("file-token"));
        EXPECT_TRUE(runTask(store->clear()));
    }
    EXPECT_FALSE(contents(file).contains("file-token")) << "no token stays in the clear";
    EXPECT_FALSE(contents(file).contains("old@example.com"));
    auto store = openStore();
    EXPECT_FALSE(store->readToken().has_value()) << "the cleared session does not come back";
}

TEST_F(KeychainFixture, ATokenStoredInTheKeychainLeavesNoCopyInTheFile) {
    const QString file = dir.filePath("session.json");
    options.fallbackFile = file.toStdString();
    writeFile(file, R"({"session_token":"old-file-token"})");
    {
        auto store = openStore();
        EXPECT_TRUE(runTask(store->saveToken("keychain-token")));
    }
    EXPECT_FALSE(contents(file).contains("old-file-token"));
    EXPECT_FALSE(contents(file).contains("keychain-token"));
    auto store = openStore();
    EXPECT_EQ(store->readToken(), std::optional<std::string>("keychain-token"));
}

// A run that could not reach the keychain kept its sign-in in the owner-only file; the keychain
// still holds the older session. The next run with the keychain takes the newer one and removes
// the older from the keychain, so it never comes back.
TEST_F(KeychainFixture, ASessionKeptInTheFileWhileTheKeychainWasOutOfReachIsTheOneRestored) {
    const QString file = dir.filePath("session.json");
    options.fallbackFile = file.toStdString();
    {
        auto store = openStore();
        ASSERT_TRUE(runTask(store->saveToken("older-keychain-token")));
    }
    EXPECT_EQ(runWithoutKeychain({"save", "newer-file-token"}), "saved");
    ASSERT_TRUE(contents(file).contains("newer-file-token"));
    {
        KeychainSessionBackend* backend = nullptr;
        auto store = openStore(&backend);
        ASSERT_EQ(backend->mode(), KeychainSessionBackend::Mode::Keychain);
        EXPECT_EQ(store->readToken(), std::optional<std::string>("newer-file-token"));
    }
    // With the file gone, nothing of the older session is left in the keychain.
    QFile::remove(file);
    auto store = openStore();
    EXPECT_FALSE(store->readToken().has_value());
}

// A sign-out made while the keychain was out of reach could not remove the token there; the
// next run that reaches the keychain finishes it, and a later sign-in is not undone by it.
TEST_F(KeychainFixture, ASignOutThatCouldNotReachTheKeychainIsFinishedAtTheNextStart) {
    const QString file = dir.filePath("session.json");
    options.fallbackFile = file.toStdString();
    {
        auto store = openStore();
        ASSERT_TRUE(runTask(store->saveToken("signed-out-token")));
    }
    EXPECT_EQ(runWithoutKeychain({"clear"}), "cleared");
    EXPECT_EQ(runWithoutKeychain({"read"}), "(none)");
    {
        auto store = openStore();
        EXPECT_FALSE(store->readToken().has_value()) << "the signed-out session came back";
        ASSERT_TRUE(runTask(store->saveToken("next-session")));
    }
    auto store = openStore();
    EXPECT_EQ(store->readToken(), std::optional<std::string>("next-session"));
}

// Sessions stored before there were stamps: the one without a stamp is the oldest, and with
// none on either side the keychain's is taken, as it always was.
TEST_F(KeychainFixture, ATokenWithoutAStampCountsAsTheOldest) {
    const QString file = dir.filePath("session.json");
    options.fallbackFile = file.toStdString();
    {
        auto store = openStore();
        ASSERT_TRUE(runTask(store->saveToken("keychain-token")));
    }
    EXPECT_EQ(runWithoutKeychain({"save", "file-token"}), "saved");
    forgetWhenWritten(file);
    {
        auto store = openStore();
        EXPECT_EQ(store->readToken(), std::optional<std::string>("keychain-token"))
            << "no stamps at all: the keychain";
    }
    // The file's token gets a stamp again (written by a run without the keychain): it wins.
    EXPECT_EQ(runWithoutKeychain({"save", "stamped-file-token"}), "saved");
    QSettings(options.settingsFile, QSettings::IniFormat).remove("session_token_written_at");
    auto store = openStore();
    EXPECT_EQ(store->readToken(), std::optional<std::string>("stamped-file-token"));
}

TEST_F(KeychainFixture, ADamagedPreferencesFileIsReadAsFarAsItCanBeAndLeftAsItIs) {
    const std::string token = "tok-" + QUuid::createUuid().toString(QUuid::Id128).toStdString();
    {
        auto store = openStore();
        ASSERT_TRUE(runTask(store->saveToken(token)));
    }
    // One line that is no setting at all, and a section header that never closes.
    const QByteArray damaged =
        "[General]\nuser_email=user@example.com\n\x01 not a setting\n[broken\nx=1\n";
    writeFile(options.settingsFile, damaged);
    console.clear();

    KeychainSessionBackend* backend = nullptr;
    auto store = openStore(&backend);

    ASSERT_TRUE(store->isOpen());
    EXPECT_EQ(store->readToken(), std::optional<std::string>(token));
    EXPECT_EQ(backend->value("user_email"), std::optional<std::string>("user@example.com"));
    int naming = 0;
    for (const auto& line : console.lines())
        naming += line.find(options.settingsFile.toStdString()) != std::string::npos;
    EXPECT_EQ(naming, 1) << "one console line names the damaged file";
    EXPECT_EQ(preferencesFile(), damaged) << "reading does not rewrite it";

    // Saving a setting writes the file anew, and that counts as success.
    EXPECT_TRUE(runTask(store->saveEmail("new@example.com")));
    EXPECT_TRUE(preferencesFile().contains("new@example.com"));
}

}  // namespace
}  // namespace deskhand
