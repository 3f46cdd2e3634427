// The system backend against a real Secret Service (run under with-secret-service): the token
// goes to the keychain, the e-mail to the preferences file, and both come back after a restart.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include "core/account/session_backends.h"
#include "core/account/session_store.h"
#include "core/platform/logs.h"
#include "tests/support/event_loop.h"

namespace deskhand {
namespace {

using testing::runTask;

// GoogleTest builds a new fixture for each test, so the folder, the service name and the captured
// console belong to one test, while the stores opened inside it share the same options and
// therefore the same entries.
struct KeychainFixture : ::testing::Test {
    QTemporaryDir dir;
    KeychainSessionBackend::Options options;
    consolelog::Capture console;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // A service name of its own, so runs never see each other's entries.
        options.service = "deskhand-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
        options.settingsFile = dir.filePath("preferences.ini");
    }

    // A store as a fresh run of the program would open it.
    std::unique_ptr<SessionStore> openStore(KeychainSessionBackend** backendOut = nullptr) {
        auto store = std::make_unique<SessionStore>();
        auto backend = std::make_unique<KeychainSessionBackend>(options);
        // The address is taken before the move below empties the unique_ptr. The store owns the
        // backend from then on, so a caller may use this pointer only while the returned store
        // lives.
        if (backendOut)
            *backendOut = backend.get();
        store->setBackendForTesting(std::move(backend));
        runTask(store->open());
        return store;
    }

    QByteArray preferencesFile() const {
        QFile f(options.settingsFile);
        // A file that cannot be opened reads as empty, so a check that some text is absent also
        // passes when there is no file.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

TEST_F(KeychainFixture, TheSessionSurvivesARestartWithTheTokenOnlyInTheKeychain) {
    // A random token means that a match in the file or the console can only come from this test.
    const std::string token = "tok-" + QUuid::createUuid().toString(QUuid::Id128).toStdString();
    {
        KeychainSessionBackend* backend = nullptr;
        auto store = openStore(&backend);
        // Stops the test here if the backend is not using the keychain, since the later checks
        // would then say nothing about it.
        ASSERT_EQ(backend->mode(), KeychainSessionBackend::Mode::Keychain);
        EXPECT_FALSE(store->readToken().has_value());
        EXPECT_TRUE(runTask(store->saveToken(token)));
        EXPECT_TRUE(runTask(store->saveEmail("user@example.com")));
    }
    // Read after the block has destroyed the store, so this sees what is left on disk between two
    // runs.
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
        // A third store shows that clear() reached the keychain and the file, not just the values
        // the second store held in memory.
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
    // An empty token comes back as an optional holding "", not as nullopt; hasToken() is what
    // treats the two alike.
    EXPECT_EQ(store->readToken(), std::optional<std::string>(""));
    EXPECT_FALSE(store->hasToken());
}

TEST_F(KeychainFixture, OverwritingTheTokenKeepsTheNewest) {
    {
        auto store = openStore();
        EXPECT_TRUE(runTask(store->saveToken("first")));
        EXPECT_TRUE(runTask(store->saveToken("second")));
    }
    // Only a new store can show which of the two writes the backend really kept.
    auto store = openStore();
    EXPECT_EQ(store->readToken(), std::optional<std::string>("second"));
}

}  // namespace
}  // namespace deskhand
