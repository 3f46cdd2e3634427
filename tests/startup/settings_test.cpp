// Settings: environment over preferences over defaults.
#include "core/startup/settings.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

namespace deskhand {
namespace {

// Gives each test an empty preferences store in its own temporary directory and clears the five
// variables before and after, so Settings::load() sees just what the test puts in place. One test
// loads with both sources empty, the other with both filled, and each compares the result field by
// field.
struct SettingsFixture : ::testing::Test {
    QTemporaryDir dir;
    static constexpr const char* kEnv[] = {"DESKHAND_RELAY_HOST", "DESKHAND_UPDATE_FEED",
                                           "DESKHAND_DOCS_URL", "DESKHAND_LEGAL_URL",
                                           "DESKHAND_SESSION_FILE"};
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QCoreApplication::setOrganizationName("DeskhandSettingsTest");
        QCoreApplication::setApplicationName("Deskhand");
        // Has to come before a QSettings object is built, because the path counts only for objects
        // made afterwards.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
        for (auto name : kEnv)
            qunsetenv(name);
    }
    void TearDown() override {
        for (auto name : kEnv)
            qunsetenv(name);
    }
};

TEST_F(SettingsFixture, DefaultsWhenNothingIsSet) {
    const auto s = Settings::load();
    EXPECT_EQ(s.relayHost, "relay.talvo.app");
    EXPECT_EQ(s.updateFeedUrl, Settings::kDefaultUpdateFeed);
    EXPECT_EQ(s.docsUrl, Settings::kDefaultDocsUrl);
    EXPECT_EQ(s.legalUrl, Settings::kDefaultLegalUrl);
    EXPECT_FALSE(s.sessionFile.has_value());
}

TEST_F(SettingsFixture, TheEnvironmentWinsOverThePreferencesStore) {
    {
        // The inner scope destroys this object before the load, so its values have been handed to
        // the store by then.
        QSettings prefs;
        prefs.setValue("relay_host", "prefs.example:8443");
        prefs.setValue("update_feed_url", "https://prefs.example/feed.xml");
        prefs.setValue("docs_url", "https://prefs.example/docs");
        prefs.setValue("session_file", "/tmp/prefs-session.json");
    }
    qputenv("DESKHAND_RELAY_HOST", "localhost:50051");
    // The store gets no legal_url entry, which shows that a variable needs no stored counterpart.
    qputenv("DESKHAND_LEGAL_URL", "https://env.example/legal");
    qputenv("DESKHAND_DOCS_URL", "");  // empty counts as unset
    const auto s = Settings::load();
    EXPECT_EQ(s.relayHost, "localhost:50051");
    // The feed has no variable set, so the stored value comes through.
    EXPECT_EQ(s.updateFeedUrl, "https://prefs.example/feed.xml");
    EXPECT_EQ(s.docsUrl, "https://prefs.example/docs");
    EXPECT_EQ(s.legalUrl, "https://env.example/legal");
    EXPECT_EQ(s.sessionFile, std::optional<std::string>("/tmp/prefs-session.json"));
}

}  // namespace
}  // namespace deskhand
