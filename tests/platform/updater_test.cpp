// The updater facade: the check runs in the background, compares versions, logs, never fails.
#include "core/platform/updater.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>

#include "core/platform/logs.h"
#include "core/platform/scheduler.h"
#include "tests/support/event_loop.h"

namespace deskhand {
namespace {

using testing::runTask;
using testing::waitUntil;

QByteArray appcast(const QStringList& itemBodies) {
    QByteArray xml =
        R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
<channel><title>Deskhand</title>)";
    for (const auto& body : itemBodies)
        xml += "<item>" + body.toUtf8() + "</item>";
    xml += "</channel></rss>";
    return xml;
}

TEST(UpdaterFeed, NewestVersionIsFoundInEveryAppcastForm) {
    const struct {
        QByteArray feed;
        std::optional<std::string> newest;
    } cases[] = {
        {appcast(
             {R"(<enclosure url="u" sparkle:version="120" sparkle:shortVersionString="1.2.0"/>)",
              R"(<enclosure url="u" sparkle:version="99" sparkle:shortVersionString="0.9.9"/>)"}),
         "1.2.0"},
        {appcast({"<sparkle:version>0.3.1</sparkle:version>",
                  "<sparkle:version>0.10.0</sparkle:version>"}),
         "0.10.0"},
        {appcast(
             {R"(<sparkle:shortVersionString>2.0</sparkle:shortVersionString><enclosure sparkle:version="300"/>)"}),
         "2.0"},
        {appcast({"<title>no version here</title>"}), std::nullopt},
        {QByteArray("<rss><channel><item>"), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Updater::newestVersionInFeed(c.feed), c.newest) << c.feed.toStdString();
    EXPECT_GT(Updater::compareVersions("0.10.0", "0.9.9"), 0);
    EXPECT_EQ(Updater::compareVersions("1.0", "1.0.0"), 0);
}

struct UpdaterFixture : ::testing::Test {
    QTemporaryDir dir;
    consolelog::Capture console;
    Updater updater;

    void SetUp() override { updater.setCurrentVersion("0.5.0"); }
    std::string writeFeed(const QByteArray& xml) {
        const QString path = dir.filePath("appcast.xml");
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(xml);
        return QUrl::fromLocalFile(path).toString().toStdString();
    }
};

TEST_F(UpdaterFixture, CheckReportsWhatTheFeedOffers) {
    const struct {
        QByteArray feed;
        Updater::Outcome::Kind kind;
        std::string line;
    } cases[] = {
        {appcast({R"(<enclosure sparkle:shortVersionString="0.6.0"/>)"}),
         Updater::Outcome::Kind::Available, "Update available: version 0.6.0 (running 0.5.0)"},
        {appcast({R"(<enclosure sparkle:shortVersionString="0.5.0"/>)"}),
         Updater::Outcome::Kind::UpToDate, "No update available: version 0.5.0 is up to date"},
        {appcast({"<title>x</title>"}), Updater::Outcome::Kind::Failed,
         "Update check failed: the feed lists no version"},
    };
    for (const auto& c : cases) {
        console.clear();
        runTask(updater.setFeedURL(writeFeed(c.feed)));
        const int before = updater.checksFinished();
        runTask(updater.checkForUpdates(false));
        ASSERT_TRUE(waitUntil([&] { return updater.checksFinished() == before + 1; }));
        ASSERT_TRUE(updater.lastOutcome().has_value());
        EXPECT_EQ(updater.lastOutcome()->kind, c.kind);
        EXPECT_TRUE(console.contains(c.line)) << c.line;
    }
}

TEST_F(UpdaterFixture, AFailedFetchIsLoggedAndNotFatal) {
    runTask(updater.setFeedURL(
        QUrl::fromLocalFile(dir.filePath("missing.xml")).toString().toStdString()));
    runTask(updater.checkForUpdates(false));
    ASSERT_TRUE(waitUntil([&] { return updater.checksFinished() == 1; }));
    EXPECT_EQ(updater.lastOutcome()->kind, Updater::Outcome::Kind::Failed);
    EXPECT_EQ(console.countStartingWith("Update check failed: "), 1);

    runTask(updater.setFeedURL(""));
    runTask(updater.checkForUpdates(true));
    EXPECT_EQ(updater.checksFinished(), 2);
    EXPECT_EQ(console.countStartingWith("Update check failed: "), 2);
}

TEST_F(UpdaterFixture, TheCheckCompletesWithoutWaitingForTheNetwork) {
    // A server that accepts the request and never answers until told to.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QTcpSocket* peer = nullptr;
    QObject::connect(&server, &QTcpServer::newConnection, &server,
                     [&] { peer = server.nextPendingConnection(); });
    runTask(updater.setFeedURL("http://127.0.0.1:" + std::to_string(server.serverPort()) +
                               "/appcast.xml"));
    runTask(updater.checkForUpdates(false));
    EXPECT_EQ(updater.checksStarted(), 1);
    ASSERT_TRUE(waitUntil([&] { return peer != nullptr; }));
    EXPECT_EQ(updater.checksFinished(), 0) << "the check answered while the fetch is pending";

    const QByteArray body = appcast({R"(<enclosure sparkle:shortVersionString="1.0.0"/>)"});
    peer->write("HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nContent-Length: " +
                QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    peer->flush();
    ASSERT_TRUE(waitUntil([&] { return updater.checksFinished() == 1; }));
    EXPECT_EQ(updater.lastOutcome()->kind, Updater::Outcome::Kind::Available);
    EXPECT_EQ(updater.lastOutcome()->version, "1.0.0");
}

TEST_F(UpdaterFixture, TheScheduledIntervalChecksInTheBackground) {
    ManualScheduler clock;
    Scheduler::setInstance(&clock);
    runTask(updater.setFeedURL(""));
    runTask(updater.setScheduledCheckInterval(3600));
    EXPECT_EQ(updater.scheduledCheckInterval(), 3600);
    EXPECT_EQ(clock.pendingDelays(), (std::vector<Scheduler::Duration>{std::chrono::hours(1)}));
    clock.advance(std::chrono::minutes(59));
    EXPECT_EQ(updater.checksStarted(), 0);
    clock.advance(std::chrono::minutes(1));
    EXPECT_EQ(updater.checksStarted(), 1);
    clock.advance(std::chrono::hours(2));
    EXPECT_EQ(updater.checksStarted(), 3);
    runTask(updater.setScheduledCheckInterval(0));
    EXPECT_EQ(clock.pendingCount(), 0u);
    Scheduler::setInstance(nullptr);
}

TEST_F(UpdaterFixture, TheHourlyCheckIsABackgroundCheck) {
    ManualScheduler clock;
    Scheduler::setInstance(&clock);
    // A feed nobody serves: the check starts (and says how) and then fails.
    runTask(updater.setFeedURL("http://127.0.0.1:9/appcast.xml"));
    runTask(updater.setScheduledCheckInterval(3600));
    console.clear();

    clock.advance(std::chrono::hours(1));

    EXPECT_EQ(updater.checksStarted(), 1);
    EXPECT_EQ(console.countStartingWith("Checking for updates in the background: "), 1);
    EXPECT_EQ(console.countStartingWith("Checking for updates: "), 0);
    Scheduler::setInstance(nullptr);
    runTask(updater.setScheduledCheckInterval(0));
}

}  // namespace
}  // namespace deskhand
