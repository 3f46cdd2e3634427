// The system backend with no keychain reachable (the test runs with a D-Bus address that leads
// nowhere): memory only with one console line, or the owner-only file when configured.
#include <QSettings>

#include "tests/support/keychain_fixture.h"

namespace deskhand {
namespace {

using testing::runTask;

using NoKeychainFixture = KeychainStoreFixture;

// Runs first in this program: the console line is said once per process.
TEST_F(NoKeychainFixture, AWithoutKeychainTheSessionLivesInMemoryAndTheConsoleSaysSoOnce) {
    // Hides the fixture's own `console`, so the count and the search for the token below read this
    // capture.
    consolelog::Capture console;
    {
        KeychainSessionBackend* backend = nullptr;
        auto store = openStore(&backend);
        // ASSERT rather than EXPECT: in any other mode the checks that follow would be about
        // another place of storage.
        ASSERT_EQ(backend->mode(), KeychainSessionBackend::Mode::MemoryOnly);
        // With no keychain from the start, a save that only reaches memory reports success. A
        // keychain that refuses a write ends in the same mode, but there the save reports failure.
        EXPECT_TRUE(runTask(store->saveToken("secret-token")));
        EXPECT_TRUE(runTask(store->saveEmail("user@example.com")));
        EXPECT_EQ(store->readToken(), std::optional<std::string>("secret-token"));
        EXPECT_TRUE(store->hasToken());
    }
    {
        // A restart: nothing was kept, and nothing was written in the clear.
        KeychainSessionBackend* backend = nullptr;
        auto store = openStore(&backend);
        EXPECT_EQ(backend->mode(), KeychainSessionBackend::Mode::MemoryOnly);
        EXPECT_FALSE(store->readToken().has_value());
    }
    EXPECT_FALSE(contents(options.settingsFile).contains("secret-token"));
    // Two stores were opened above, so a line said once per open would be counted twice here.
    EXPECT_EQ(console.countStartingWith(KeychainSessionBackend::kNoKeychainLine), 1);
    for (const auto& line : console.lines())
        EXPECT_EQ(line.find("secret-token"), std::string::npos);
}

TEST_F(NoKeychainFixture, TheOptInFileKeepsTheSessionOwnerOnly) {
    const QString file = dir.filePath("state/session.json");
    options.fallbackFile = file.toStdString();
    {
        KeychainSessionBackend* backend = nullptr;
        auto store = openStore(&backend);
        ASSERT_EQ(backend->mode(), KeychainSessionBackend::Mode::File);
        EXPECT_TRUE(runTask(store->saveToken("file-token")));
        EXPECT_TRUE(runTask(store->saveEmail("user@example.com")));
    }
    // Read and write for the owner, nothing for group and others. The store is closed by now, so
    // this is the state it leaves behind.
    EXPECT_EQ(permissions(file), 0600u);
    {
        auto store = openStore();
        EXPECT_EQ(store->readToken(), std::optional<std::string>("file-token"));
        EXPECT_TRUE(runTask(store->clear()));
    }
    // Clearing takes the values out but leaves the file, so the mode has to hold after that change
    // too.
    EXPECT_EQ(permissions(file), 0600u);
    EXPECT_FALSE(contents(file).contains("file-token"));
    auto store = openStore();
    EXPECT_FALSE(store->readToken().has_value());
}

TEST_F(NoKeychainFixture, AFileWithWiderPermissionsIsMadeOwnerOnlyOnLoad) {
    const QString file = dir.filePath("session.json");
    {
        // The inner block closes the file, which flushes it before the backend reads it.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"session_token":"old-token","user_email":"a@example.com"})");
    }
    ::chmod(file.toLocal8Bit().constData(), 0644);
    // The file backend is used directly, without a store. Nothing is written before the
    // permissions are checked, so load() alone has to bring 0644 down to 0600.
    FileSessionBackend backend(file.toStdString());
    EXPECT_TRUE(runTask(backend.load()));
    EXPECT_EQ(permissions(file), 0600u);
    EXPECT_EQ(backend.value("session_token"), std::optional<std::string>("old-token"));
}

TEST_F(NoKeychainFixture, ADamagedFileGivesNoSessionAndIsReplacedOnTheNextWrite) {
    const QString file = dir.filePath("session.json");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{not json");
    }
    FileSessionBackend backend(file.toStdString());
    // Unreadable JSON counts as an empty session and not as a failed load; a failed load would
    // make SessionStore::open() throw.
    EXPECT_TRUE(runTask(backend.load()));
    EXPECT_FALSE(backend.value("session_token").has_value());
    EXPECT_TRUE(runTask(backend.write("session_token", "new")));
    // A second backend has only the file to go by, so finding the value proves that it was written
    // and not merely remembered.
    FileSessionBackend again(file.toStdString());
    EXPECT_TRUE(runTask(again.load()));
    EXPECT_EQ(again.value("session_token"), std::optional<std::string>("new"));
}

// An earlier run had a keychain and kept the e-mail in the preferences; this run has none.
TEST_F(NoKeychainFixture, ClearingRemovesTheEMailAnEarlierRunKeptInThePreferences) {
    {
        // The block matters: QSettings may hold a change back until it is destroyed, and the store
        // must find the e-mail on disk.
        QSettings preferences(options.settingsFile, QSettings::IniFormat);
        preferences.setValue("user_email", "old@example.com");
    }
    KeychainSessionBackend* backend = nullptr;
    auto store = openStore(&backend);
    ASSERT_EQ(backend->mode(), KeychainSessionBackend::Mode::MemoryOnly);

    EXPECT_TRUE(runTask(store->clear()));

    EXPECT_FALSE(contents(options.settingsFile).contains("old@example.com"));
    // This points `backend` at the new store's backend, so the last check asks what a restart
    // would find.
    auto again = openStore(&backend);
    EXPECT_FALSE(backend->value("user_email").has_value());
}

}  // namespace
}  // namespace deskhand
