// The system backend against a real Secret Service that can be read but not written (run under
// with-secret-service with DESKHAND_SECRET_SERVICE_NO_COLLECTION=1: no default collection). A
// refused write sends the session to the opt-in file, or keeps it in memory, and says where.
#include "tests/support/keychain_fixture.h"

namespace deskhand {
namespace {

using testing::runTask;

struct NoCollectionFixture : KeychainStoreFixture {
    int linesContaining(const std::string& text) const {
        int n = 0;
        for (const auto& line : console.lines())
            n += line.find(text) != std::string::npos;
        return n;
    }
};

TEST_F(NoCollectionFixture, ARefusedWriteKeepsTheSessionInTheConfiguredFile) {
    const QString file = dir.filePath("session.json");
    options.fallbackFile = file.toStdString();
    {
        KeychainSessionBackend* backend = nullptr;
        auto store = openStore(&backend);
        ASSERT_EQ(backend->mode(), KeychainSessionBackend::Mode::Keychain) << "reads work";
        console.clear();

        EXPECT_TRUE(runTask(store->saveToken("the-token")));
        EXPECT_TRUE(runTask(store->saveEmail("user@example.com")));

        EXPECT_EQ(backend->mode(), KeychainSessionBackend::Mode::File);
        EXPECT_EQ(linesContaining(file.toStdString()), 1) << "one line says where it went";
        EXPECT_EQ(linesContaining("the-token"), 0) << "the token is never logged";
    }
    // The next start finds it.
    KeychainSessionBackend* backend = nullptr;
    auto store = openStore(&backend);
    EXPECT_EQ(store->readToken(), std::optional<std::string>("the-token"));
    EXPECT_EQ(backend->value("user_email"), std::optional<std::string>("user@example.com"));
    // And signing out removes it from there.
    EXPECT_TRUE(runTask(store->clear()));
    EXPECT_FALSE(openStore()->readToken().has_value());
}

TEST_F(NoCollectionFixture, WithoutAFileARefusedWriteKeepsTheSessionInMemoryAndSaysSo) {
    KeychainSessionBackend* backend = nullptr;
    auto store = openStore(&backend);
    console.clear();

    // Not persisted: the write reports failure, but this run keeps the session.
    EXPECT_FALSE(runTask(store->saveToken("the-token")));

    EXPECT_EQ(backend->mode(), KeychainSessionBackend::Mode::MemoryOnly);
    EXPECT_EQ(store->readToken(), std::optional<std::string>("the-token"));
    EXPECT_EQ(linesContaining("memory only"), 1);
    EXPECT_EQ(linesContaining("the-token"), 0);
}

}  // namespace
}  // namespace deskhand
